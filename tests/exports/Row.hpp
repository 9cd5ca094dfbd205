// One row of the export sweep: an exported entry point (named as the symbol
// table names it: the C name, or the demangled C++ signature
// "KELDOR_LOB::getLength()"), the cases the sweep made for it from its
// parameter types, and the cases it leaves out with their reasons. Rows of
// C routines come from Routine.hpp, rows of handle methods from Method.hpp;
// the completeness test matches rows to the library's symbol table.
#pragma once

#include "tests/support/SweepRows.hpp"

namespace keldor::exports {

using SweepCase = keldor::test::sweep::Case;
using Exclusion = keldor::test::sweep::Exclusion;
using Row = keldor::test::sweep::Row;
using Rows = keldor::test::sweep::Rows;
using keldor::test::sweep::currentCase;
using keldor::test::sweep::setCurrentCase;

}  // namespace keldor::exports
