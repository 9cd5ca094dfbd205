// Digit tables of the integer formatting, and the abbreviation of long texts.
#include "ubx/ext/itoa.hpp"

#include <cstring>

namespace ubxc::impl {

// Supplies digit characters for integer formatting and joins a prefix and a suffix with dots,
// shortening both to fit.
const char tHEX_CHAR_TABLE_HI[18] = "0123456789ABCDEFX";
const char tHEX_CHAR_TABLE_LO[18] = "0123456789abcdefx";
const char tRADIX_DIGITS[37] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

const char* hexCharTable(bool upperCase) { return upperCase ? tHEX_CHAR_TABLE_HI : tHEX_CHAR_TABLE_LO; }

}  // namespace ubxc::impl

namespace ubxc {

void type_traits_base<0>::init_(char* p_tgt, unsigned long tgt_sz, const char* p_pref, const char* p_suff) {
    if (tgt_sz == 0) return;
    if (p_pref == nullptr) p_pref = "";
    if (p_suff == nullptr) p_suff = "";
    const unsigned long lp = std::strlen(p_pref);
    const unsigned long ls = std::strlen(p_suff);
    const unsigned long room = tgt_sz - 1;
    unsigned long kp = lp, ks = ls;
    // Shares the space left beside the dots by length: with room 9, lengths 6 and 3 share six
    // characters as 4 and 2.
    if (lp + 3 + ls > room) {
        const unsigned long avail = room > 3 ? room - 3 : 0;
        kp = lp + ls == 0 ? 0 : avail * lp / (lp + ls);
        ks = avail - kp;
    }
    char* p = p_tgt;
    std::memcpy(p, p_pref, kp);
    p += kp;
    // Below three characters of room both texts vanish and the dots themselves are cut.
    const unsigned long dots = room - kp - ks < 3 ? room - kp - ks : 3;
    std::memcpy(p, "...", dots);
    p += dots;
    // The suffix keeps its last characters, the prefix its first.
    std::memcpy(p, p_suff + (ls - ks), ks);
    p += ks;
    *p = '\0';
}

}  // namespace ubxc
