#pragma once
// Runs a test body on a thread with a build-driver worker's stack (64 MiB), where the deepest
// trees the parser accepts must walk, write and read.
#include <functional>

namespace ast_test {

void on_worker_stack(const std::function<void()>& body);

}  // namespace ast_test
