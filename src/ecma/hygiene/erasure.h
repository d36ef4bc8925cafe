#pragma once
// Which TypeScript declarations leave code behind once types are stripped, as TypeScript decides.
#include <unordered_map>
#include "ecma/ast/ast.h"

namespace ecma::hygiene {

// Remembers each namespace body's answer, so that asking at every level of nested namespaces
// reads each body once.
class Erasure {
 public:
  // A namespace body is instantiated unless it holds only types, import aliases that are not
  // exported, and namespaces that are not instantiated either. Ambient declarations in it count
  // as code: TypeScript then emits the namespace, empty.
  bool instantiated(const TsNamespaceBody& body);
  // A declaration is emitted unless it is a type, ambient (`declare`), a function signature
  // without a body, or a namespace that is not instantiated.
  bool instantiated(const Decl& d);

 private:
  std::unordered_map<const TsNamespaceBody*, bool> bodies_;
};

}  // namespace ecma::hygiene
