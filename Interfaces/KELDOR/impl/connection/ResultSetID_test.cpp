// Result set ids: their order (the key of the maps of cursors), equality and
// trace form.
#include "Interfaces/KELDOR/impl/connection/ResultSetID.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "ubx/ostream.hpp"
#include "ubx/sstream.hpp"

namespace {

using KELDOR::ResultSetID;

ResultSetID make(std::vector<unsigned char> bytes, int cstamp) {
    unsigned char id[8] = {};
    std::copy(bytes.begin(), bytes.end(), id);
    return ResultSetID(id, cstamp);
}

std::string traced(const ResultSetID& id) {
    ubxc::basic_ostringstream<char> s(ubxc::allocator::internal_global_allocator());
    s << id;
    // A stream whose buffer finds no memory marks itself bad and keeps what
    // it had: that is a shortage, not the trace form.
    if (!s.good()) throw std::bad_alloc();
    return std::string(s.c_str());
}

TEST(ResultSetIDTest, OrdersByUnsignedBytesThenByClientConnection) {
    // In ascending order: a high first byte sorts after a low one (bytes are
    // unsigned), equal bytes order by the client connection id, negative first.
    const std::vector<ResultSetID> ascending = {
        make({0, 0, 0, 0, 0, 0, 0, 0}, 7),          make({0x01, 0, 0, 0, 0, 0, 0, 0xFF}, 1),
        make({0x01, 0, 0, 0, 0, 0, 1, 0}, -3),       make({0x01, 0, 0, 0, 0, 0, 1, 0}, 2),
        make({0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0), make({0x80, 0, 0, 0, 0, 0, 0, 0}, 0),
        make({0xFF, 0, 0, 0, 0, 0, 0, 0}, 0),
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(i < j, ascending[i] < ascending[j]) << i << " vs " << j;
            EXPECT_EQ(i == j, ascending[i] == ascending[j]) << i << " vs " << j;
        }
    }
}

TEST(ResultSetIDTest, EqualBytesOnTwoConnectionsAreTwoIds) {
    const ResultSetID one = make({1, 2, 3, 4, 5, 6, 7, 8}, 1);
    const ResultSetID two = make({1, 2, 3, 4, 5, 6, 7, 8}, 2);
    EXPECT_FALSE(one == two);
    EXPECT_TRUE(one < two);
    EXPECT_FALSE(two < one);
}

TEST(ResultSetIDTest, NilIdAndAccessors) {
    const ResultSetID nil(5);
    EXPECT_TRUE(nil.isNil());
    EXPECT_EQ(5, nil.getClientConnectionID());
    ResultSetID id = make({0, 0, 0, 0, 0, 0, 0, 9}, 1);
    EXPECT_FALSE(id.isNil());
    EXPECT_EQ(9, id.data()[7]);
    id.setClientConnectionID(4);
    EXPECT_EQ(4, id.getClientConnectionID());
    const ResultSetID copy = id;
    EXPECT_TRUE(copy == id);
}

TEST(ResultSetIDTest, TraceFormShowsTheBytesInStorageOrder) {
    EXPECT_EQ("RESULT[000000000001A23F:2]", traced(make({0, 0, 0, 0, 0, 0x01, 0xA2, 0x3F}, 2)));
    EXPECT_EQ("RESULT[FF0180FE00107F0A:-1]", traced(make({0xFF, 0x01, 0x80, 0xFE, 0x00, 0x10, 0x7F, 0x0A}, -1)));
    EXPECT_EQ("RESULT[0000000000000000:0]", traced(ResultSetID()));
}

}  // namespace
