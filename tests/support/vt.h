// A small model of what an xterm-like terminal shows, for tests of output
// meant for a screen: printable characters (UTF-8, one cell each), CR, LF,
// BS, BEL, the last-column wrap, and the control sequences the programs
// send (cursor up and position, erase in line and display, scroll region,
// colours, which it ignores).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qmx::test {

class TextTerminal {
 public:
  TextTerminal(int rows, int columns);

  void Feed(std::string_view bytes);
  // Row r (1-based) as shown, trailing blanks cut.
  std::string Row(int r) const;
  // Every row, trailing blanks cut, empty rows at the bottom left out.
  std::vector<std::string> Rows() const;
  // A sequence the model does not know (the test should then fail).
  const std::string& unknown() const { return unknown_; }

 private:
  void Put(std::string cell);
  void LineFeed();
  void Control(char final, const std::vector<int>& numbers);

  int rows_, columns_;
  std::vector<std::vector<std::string>> cells_;
  int row_ = 0, column_ = 0;  // 0-based
  bool wrapPending_ = false;
  int top_ = 0, bottom_;
  std::string unknown_;
};

}  // namespace qmx::test
