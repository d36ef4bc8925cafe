#pragma once
// The names a pass adds to a program: the variables it declares and the free names (globals)
// its code refers to. A pipeline compares them with the program's own names to tell whether
// the hygiene renamer can find a name to change.

#include <string_view>
#include <vector>

namespace ecma::transforms {

struct AddedNames {
  // Views of the arena or of static text.
  std::vector<std::string_view> declared, free;
  bool other = false;  // names were added that are not listed
};

}  // namespace ecma::transforms
