#include "shapes.h"

namespace growth {

void add_shapes_b(std::vector<Shape>& out) { (void)out; }

}  // namespace growth
