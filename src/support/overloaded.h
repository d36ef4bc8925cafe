#pragma once
// A visitor made of lambdas, for std::visit over variants: Overloaded{[](A&) {...}, [](B&) {...}}.

namespace support {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace support
