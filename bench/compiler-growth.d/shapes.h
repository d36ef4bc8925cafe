// Input shapes of the compiler's growth benchmark: each makes one module holding a component or
// hook whose size grows with n, in a form that once made some pass of the compiler grow faster
// than its input.
#pragma once

#include <string>
#include <vector>

namespace growth {

struct Shape {
  std::string name;              // the row's name
  std::string pass;              // the pass that once dominated this shape
  int n;                         // the size measured, with 4n beside it
  std::string (*source)(int n);  // the module's source text at size n
};

// Chains, aliasing and scope shapes (shapes_a.cpp).
void add_shapes_a(std::vector<Shape>& out);
// The other passes' shapes (shapes_b.cpp).
void add_shapes_b(std::vector<Shape>& out);

}  // namespace growth
