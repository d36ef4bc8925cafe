#include "shapes.h"

namespace growth {

void add_shapes_a(std::vector<Shape>& out) { (void)out; }

}  // namespace growth
