#pragma once
// Test support for the aliasing inference: an environment with named places and chosen types,
// instructions built by hand, and a compact text form of effects that names places by their
// variable names ("t{id}" for temporaries), so that expected lists read like the rules.
#include <memory>
#include <string>
#include <vector>

#include "zoruz_compiler/hir/environment.h"
#include "zoruz_compiler/hir/hir.h"
#include "zoruz_compiler/inference/aliasing/aliasing_state.h"

namespace aliasing_fixture {

namespace hir = zoruz_compiler_hir;
namespace al = zoruz_compiler_inference::aliasing;

struct Fixture {
  Fixture();
  explicit Fixture(hir::environment::EnvironmentConfig config);

  std::unique_ptr<hir::environment::Environment> env;

  hir::Place temp();
  hir::Place named(const std::string& name);
  // Sets the identifier's type slot.
  void type(const hir::Place& place, hir::Type type);
  hir::Instruction instr(hir::Place lvalue, hir::InstructionValue value);
  // A lowered function in the environment's arena, with these context places.
  hir::FunctionId function(std::vector<hir::Place> context, std::vector<hir::CallArgument> params = {});

  std::string name(const hir::Place& place) const;
  std::string text(const hir::AliasingEffect& effect) const;
  std::vector<std::string> texts(const std::vector<hir::AliasingEffect>& effects) const;
};

}  // namespace aliasing_fixture
