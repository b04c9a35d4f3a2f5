// Host names as the scanner shows and logs them. A host name may hold bytes
// that a terminal or a log reader takes as commands (ESC starts a control
// sequence, CR and BS overwrite what was shown, LF forges a line, the C1
// controls act like ESC on many terminals); such bytes are shown as <XX>
// with their value in hexadecimal, so a name can never change the screen
// or fake a line of the log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qmx::scan {

// A text (a path, a message) with its control bytes escaped: bytes below
// 20h, 7Fh, the characters U+0080-U+009F written in UTF-8, and bytes 80h-9Fh
// that are not part of a UTF-8 character. Everything else is kept as it is.
std::string ShownText(std::string_view text);
// One component of a path (a file or directory name): as ShownText, and a
// backslash, which DOS reads as a separator, is shown as <5C> as well.
std::string ShownName(std::string_view name);

}  // namespace qmx::scan
