#pragma once
#include <atomic>

namespace stand_in {
// Calls of the stand-in transform (stays 0 once the real transform is linked).
extern std::atomic<int> transform_calls;
}  // namespace stand_in
