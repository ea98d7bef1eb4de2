#pragma once
// One conversion of a VISA format string (%[flags][width][,count][.precision][modifier]code),
// parsed once for both directions.

#include <visa.h>

#include <cstddef>
#include <string>

namespace qelvisa::format {

enum class Size { Default, Short, Long32, Long64, LongDouble, SizeT };

struct Directive {
    std::string flags; // any of "-+ #0" as written
    bool widthFromArgument = false;
    int width = -1; // -1: none
    bool precisionFromArgument = false;
    int precision = -1; // -1: none
    bool array = false; // ",N" or ",#"
    bool countFromArgument = false;
    long count = 0; // ",N"
    bool suppress = false; // scan only: '*' assigns nothing
    bool sizeFromArgument = false; // scan only: '#' before a string code, the room comes as ViInt32*
    Size size = Size::Default;
    char code = 0; // d i u o x X c s f e E g G t T [ %
    std::string set; // the characters between [ and ] for %[...], '^' included
};

// Parses the directive that starts at `format[at]` (the '%'); `scan` selects the rules of viScanf.
// Returns VI_SUCCESS and sets `next` past it, VI_ERROR_INV_FMT for a malformed directive or
// VI_ERROR_NSUP_FMT for a well-formed one this library does not convert.
ViStatus parseDirective(const char* format, std::size_t at, bool scan, Directive& out, std::size_t& next,
                        std::string& why);

} // namespace qelvisa::format
