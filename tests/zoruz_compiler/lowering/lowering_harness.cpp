#include "lowering_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "support/json.h"
#include "testlib/testlib.h"
#include "zoruz_compiler/ast/json.h"
#include "zoruz_compiler/hir/print.h"
#include "zoruz_compiler/hir/visitors.h"
#include "zoruz_compiler/lowering/build_hir.h"
#include "zoruz_compiler/lowering/hir_builder.h"

namespace lowering_test {

namespace ast = zoruz_compiler_ast;
namespace hir = zoruz_compiler_hir;
namespace sc = zoruz_compiler_ast::scope;
using hir::environment::Environment;

namespace {

sc::ScopeKind scope_kind(std::string_view kind) {
  if (kind == "Program") return sc::ScopeKind::Program;
  if (kind == "Function") return sc::ScopeKind::Function;
  if (kind == "Class") return sc::ScopeKind::Class;
  if (kind == "Switch") return sc::ScopeKind::Switch;
  if (kind == "Catch") return sc::ScopeKind::Catch;
  if (kind == "For") return sc::ScopeKind::For;
  return sc::ScopeKind::Block;
}

sc::BindingKind binding_kind(std::string_view kind) {
  if (kind == "var") return sc::BindingKind::Var;
  if (kind == "let") return sc::BindingKind::Let;
  if (kind == "const") return sc::BindingKind::Const;
  if (kind == "param") return sc::BindingKind::Param;
  if (kind == "module") return sc::BindingKind::Module;
  if (kind == "hoisted") return sc::BindingKind::Hoisted;
  return sc::BindingKind::Local;
}

std::uint32_t as_u32(const boost::json::value& v) { return static_cast<std::uint32_t>(v.to_number<double>()); }

}  // namespace

void read_scope_table(const boost::json::object& o, sc::ScopeInfo& scopes) {
  for (const auto& s : o.at("scopes").as_array()) {
    const auto& so = s.as_object();
    std::optional<ast::AstScopeId> parent;
    if (!so.at("parent").is_null()) parent = ast::AstScopeId{as_u32(so.at("parent"))};
    scopes.add_scope(parent, scope_kind(so.at("kind").as_string()), as_u32(so.at("start")), as_u32(so.at("end")));
  }
  for (const auto& b : o.at("bindings").as_array()) {
    const auto& bo = b.as_object();
    std::optional<sc::ImportBindingData> import;
    if (const auto* source = bo.if_contains("source")) {
      sc::ImportBindingData data;
      data.source = std::string(source->as_string());
      const auto kind = bo.at("import").as_string();
      data.kind = kind == "default" ? sc::ImportBindingKind::Default
                  : kind == "namespace" ? sc::ImportBindingKind::Namespace
                                        : sc::ImportBindingKind::Named;
      if (const auto* imported = bo.if_contains("imported")) data.imported = std::string(imported->as_string());
      import = data;
    }
    scopes.add_binding(ast::AstScopeId{as_u32(bo.at("scope"))}, std::string(bo.at("name").as_string()),
                             binding_kind(bo.at("kind").as_string()), std::string(bo.at("type").as_string()),
                             as_u32(bo.at("start")), import);
  }
  for (const auto& r : o.at("refs").as_array()) {
    scopes.add_reference(as_u32(r.as_array()[0]), ast::BindingId{as_u32(r.as_array()[1])});
  }
}

namespace {

void read_input(const boost::json::value& line, Input& input) {
  const auto& o = line.as_object();
  if (!o.at("ok").as_bool()) {
    input.error = std::string(o.at("error").as_string());
    return;
  }
  read_scope_table(o, input.scopes);
  if (o.at("fn").is_null()) {
    input.error = "no function declaration";
    return;
  }
  auto statement = ast::json::read_statement(o.at("fn"));
  if (!statement) {
    input.error = "read: " + statement.error().message;
    return;
  }
  input.function = std::move(*statement);
}

std::string ident(const Environment& env, hir::IdentifierId id) { return hir_check::identifier_text(env, id); }

std::string place(const Environment& env, const hir::Place& p) { return ident(env, p.identifier); }

std::string args_text(const Environment& env, const std::vector<hir::CallArgument>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ", ";
    if (const auto* p = std::get_if<hir::Place>(&a)) {
      out += place(env, *p);
    } else {
      out += "..." + place(env, std::get<hir::SpreadPlace>(a).place);
    }
  }
  return out;
}

std::string value_text(const Environment& env, const hir::HirFunction& fn, const hir::InstructionValue& value) {
  namespace v = hir::values;
  const std::string kind(hir::kind_name(value));
  return ast::visit_node(
      [&](const auto& val) -> std::string {
        using T = std::decay_t<decltype(val)>;
        if constexpr (std::is_same_v<T, v::Primitive>) {
          return "Primitive " + hir::print::format_primitive(val.value);
        } else if constexpr (std::is_same_v<T, v::LoadLocal> || std::is_same_v<T, v::LoadContext>) {
          return kind + " " + place(env, val.place);
        } else if constexpr (std::is_same_v<T, v::StoreLocal> || std::is_same_v<T, v::StoreContext>) {
          return fmt::format("{} {} {} = {}", kind, hir::display(val.lvalue.kind), place(env, val.lvalue.place),
                             place(env, val.value));
        } else if constexpr (std::is_same_v<T, v::DeclareLocal> || std::is_same_v<T, v::DeclareContext>) {
          return fmt::format("{} {} {}", kind, hir::display(val.lvalue.kind), place(env, val.lvalue.place));
        } else if constexpr (std::is_same_v<T, v::LoadGlobal>) {
          return "LoadGlobal " + hir::print::format_non_local_binding(val.binding);
        } else if constexpr (std::is_same_v<T, v::StoreGlobal>) {
          return fmt::format("StoreGlobal {} = {}", val.name, place(env, val.value));
        } else if constexpr (std::is_same_v<T, v::BinaryExpression>) {
          return fmt::format("Binary {} {} {}", place(env, val.left), hir::display(val.op), place(env, val.right));
        } else if constexpr (std::is_same_v<T, v::UnaryExpression>) {
          return fmt::format("Unary {} {}", hir::display(val.op), place(env, val.value));
        } else if constexpr (std::is_same_v<T, v::CallExpression> || std::is_same_v<T, v::NewExpression>) {
          return fmt::format("{} {}({})", kind, place(env, val.callee), args_text(env, val.args));
        } else if constexpr (std::is_same_v<T, v::MethodCall>) {
          return fmt::format("MethodCall {}.{}({})", place(env, val.receiver), place(env, val.property),
                             args_text(env, val.args));
        } else if constexpr (std::is_same_v<T, v::PropertyLoad>) {
          return fmt::format("PropertyLoad {}.{}", place(env, val.object), hir::display(val.property));
        } else if constexpr (std::is_same_v<T, v::PropertyStore>) {
          return fmt::format("PropertyStore {}.{} = {}", place(env, val.object), hir::display(val.property),
                             place(env, val.value));
        } else if constexpr (std::is_same_v<T, v::ComputedLoad>) {
          return fmt::format("ComputedLoad {}[{}]", place(env, val.object), place(env, val.property));
        } else if constexpr (std::is_same_v<T, v::ComputedStore>) {
          return fmt::format("ComputedStore {}[{}] = {}", place(env, val.object), place(env, val.property),
                             place(env, val.value));
        } else if constexpr (std::is_same_v<T, v::PrefixUpdate> || std::is_same_v<T, v::PostfixUpdate>) {
          return fmt::format("{} {} {}", kind, place(env, val.lvalue), hir::display(val.operation));
        } else if constexpr (std::is_same_v<T, v::JsxExpression>) {
          std::string out = "JsxExpression ";
          if (const auto* builtin = std::get_if<hir::JsxBuiltinTag>(&val.tag)) {
            out += "<" + *builtin->name + ">";
          } else {
            out += "<" + place(env, std::get<hir::Place>(val.tag)) + ">";
          }
          for (const auto& prop : val.props) {
            if (const auto* named = std::get_if<hir::JsxNamedAttribute>(&prop)) {
              out += " " + named->name + "=" + place(env, named->place);
            } else {
              out += " ..." + place(env, std::get<hir::JsxSpreadAttribute>(prop).argument);
            }
          }
          if (val.children) {
            out += " children";
            for (const auto& child : *val.children) out += " " + place(env, child);
          }
          return out;
        } else if constexpr (std::is_same_v<T, v::JSXText>) {
          return "JSXText " + ::testing::PrintToString(val.value);
        } else if constexpr (std::is_same_v<T, v::UnsupportedNode>) {
          return "UnsupportedNode " + val.node_type.value_or("?");
        } else if constexpr (std::is_same_v<T, v::FunctionExpression>) {
          return fmt::format("FunctionExpression {} @{}{}", hir::display(val.expr_type), val.lowered_func.value,
                             val.name ? " " + *val.name : "");
        } else if constexpr (std::is_same_v<T, v::ObjectMethod>) {
          return fmt::format("ObjectMethod @{}", val.lowered_func.value);
        } else if constexpr (std::is_same_v<T, v::Destructure>) {
          std::string items;
          if (const auto* array = std::get_if<hir::ArrayPattern>(&val.lvalue.pattern)) {
            for (const auto& item : array->items) {
              if (!items.empty()) items += ", ";
              if (const auto* p = std::get_if<hir::Place>(&item)) items += place(env, *p);
              else if (const auto* sp = std::get_if<hir::SpreadPlace>(&item)) items += "..." + place(env, sp->place);
              else items += "_";
            }
            items = "[" + items + "]";
          } else {
            for (const auto& property : std::get<hir::ObjectPattern>(val.lvalue.pattern).properties) {
              if (!items.empty()) items += ", ";
              if (const auto* p = std::get_if<hir::ObjectProperty>(&property)) {
                items += hir::print::format_object_property_key(p->key) + ": " + place(env, p->place);
              } else {
                items += "..." + place(env, std::get<hir::SpreadPlace>(property).place);
              }
            }
            items = "{" + items + "}";
          }
          return fmt::format("Destructure {} {} = {}", hir::display(val.lvalue.kind), items, place(env, val.value));
        } else {
          std::string out = kind;
          auto operands = hir::visitors::each_instruction_value_operand_with_functions(value, env.functions);
          if (operands) {
            for (const auto& p : *operands) out += " " + place(env, p);
          }
          (void)fn;
          return out;
        }
      },
      value);
}

std::string bb(hir::BlockId id) { return hir_check::block_text(id); }

std::string terminal_text(const Environment& env, const hir::Terminal& terminal) {
  namespace t = hir::terminals;
  const std::string id = fmt::format("[{}] ", hir::terminal_id(terminal).value);
  return id + ast::visit_node(
                  [&](const auto& term) -> std::string {
                    using T = std::decay_t<decltype(term)>;
                    if constexpr (std::is_same_v<T, t::Return>) {
                      return fmt::format("Return {} {}", hir::display(term.return_variant), place(env, term.value));
                    } else if constexpr (std::is_same_v<T, t::Throw>) {
                      return "Throw " + place(env, term.value);
                    } else if constexpr (std::is_same_v<T, t::Goto>) {
                      return fmt::format("Goto({}) {}", hir::display(term.variant), bb(term.block));
                    } else if constexpr (std::is_same_v<T, t::If> || std::is_same_v<T, t::Branch>) {
                      return fmt::format("{} {} ? {} : {} fallthrough={}", hir::kind_name(terminal),
                                         place(env, term.test), bb(term.consequent), bb(term.alternate),
                                         bb(term.fallthrough));
                    } else if constexpr (std::is_same_v<T, t::Switch>) {
                      std::string out = "Switch " + place(env, term.test);
                      for (const auto& c : term.cases) {
                        out += fmt::format(" [{}: {}]", c.test ? place(env, *c.test) : "default", bb(c.block));
                      }
                      return out + " fallthrough=" + bb(term.fallthrough);
                    } else if constexpr (std::is_same_v<T, t::MaybeThrow>) {
                      return fmt::format("MaybeThrow continuation={} handler={}", bb(term.continuation),
                                         term.handler ? bb(*term.handler) : "none");
                    } else if constexpr (std::is_same_v<T, t::Try>) {
                      return fmt::format("Try block={} handler={}{} fallthrough={}", bb(term.block), bb(term.handler),
                                         term.handler_binding ? " binding=" + place(env, *term.handler_binding) : "",
                                         bb(term.fallthrough));
                    } else if constexpr (std::is_same_v<T, t::Logical>) {
                      return fmt::format("Logical {} test={} fallthrough={}", hir::display(term.op), bb(term.test),
                                         bb(term.fallthrough));
                    } else if constexpr (std::is_same_v<T, t::Optional>) {
                      return fmt::format("Optional{} test={} fallthrough={}", term.optional ? "?" : "", bb(term.test),
                                         bb(term.fallthrough));
                    } else if constexpr (std::is_same_v<T, t::For>) {
                      return fmt::format("For init={} test={} update={} loop={} fallthrough={}", bb(term.init),
                                         bb(term.test), term.update ? bb(*term.update) : "none", bb(term.loop_block),
                                         bb(term.fallthrough));
                    } else {
                      std::string out(hir::kind_name(terminal));
                      for (auto s : hir::visitors::each_terminal_all_successors(terminal)) out += " " + bb(s);
                      return out;
                    }
                  },
                  terminal);
}

}  // namespace

std::vector<Input> load_inputs(const std::string& schema_dump, const std::vector<std::string>& sources) {
  testlib::TempDir dir;
  boost::json::array array;
  for (const auto& s : sources) array.emplace_back(s);
  const std::string in = dir.write("sources.json", support::json::to_compact(boost::json::value(array)));
  const std::string out = dir / "out.jsonl";
  testlib::RunOptions options;
  options.env.emplace_back("NODE_PATH", testlib::corpus_dir() + "/node_modules");
  options.timeout_seconds = 300;
  auto r = testlib::run({testlib::node_exe(), "--stack-size=6000",
                         testlib::source_dir() + "/tests/zoruz_compiler/lowering/lowering_input.js", schema_dump, in, out},
                        options);
  std::vector<Input> inputs(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) inputs[i].source = sources[i];
  if (!r.ok()) {
    ADD_FAILURE() << "lowering_input.js failed: " << r.err;
    return inputs;
  }
  std::ifstream file(out, std::ios::binary);
  std::string line;
  for (std::size_t i = 0; i < sources.size() && std::getline(file, line); ++i) {
    auto value = support::json::parse(line);
    if (!value) {
      inputs[i].error = "bad JSON line";
      continue;
    }
    read_input(*value, inputs[i]);
  }
  return inputs;
}

namespace {

void print_blocks(const Environment& env, const hir::HirFunction& fn, std::string& out,
                  std::vector<hir::FunctionId>& nested) {
  for (const auto& [id, block] : fn.body.blocks) {
    std::string preds;
    for (auto p : block.preds) preds += " " + bb(p);
    out += fmt::format("{} ({}) preds:{}\n", bb(id), hir::display(block.kind), preds.empty() ? " -" : preds);
    // Lowering makes no phis; the SSA tests print them with the same text.
    for (const auto& phi : block.phis) {
      std::string operands;
      for (const auto& [pred, operand] : phi.operands) operands += fmt::format(" {}: {}", bb(pred), place(env, operand));
      out += fmt::format("  {} = phi{}\n", place(env, phi.place), operands);
    }
    for (auto index : block.instructions) {
      const auto& instruction = fn.instructions[index.value];
      out += fmt::format("  [{}] {} = {}\n", instruction.id.value, place(env, instruction.lvalue),
                         value_text(env, fn, instruction.value));
      if (const auto* f = std::get_if<hir::values::FunctionExpression>(&instruction.value)) nested.push_back(f->lowered_func);
      if (const auto* m = std::get_if<hir::values::ObjectMethod>(&instruction.value)) nested.push_back(m->lowered_func);
    }
    out += "  " + terminal_text(env, block.terminal) + "\n";
  }
}

}  // namespace

std::string print_function(const Environment& env, const hir::HirFunction& fn) {
  std::string out;
  std::vector<hir::FunctionId> nested;
  print_blocks(env, fn, out, nested);
  // Nested functions after their parent, in the order they are met: context and parameters, then
  // their own blocks. A worklist, since functions nest as deep as the source.
  for (std::size_t next = 0; next < nested.size(); ++next) {
    const hir::FunctionId id = nested[next];
    auto inner = env.functions.get(id);
    if (!inner) {
      out += fmt::format("@{} missing\n", id.value);
      continue;
    }
    std::string context;
    for (const auto& p : (*inner)->context) context += " " + place(env, p);
    out += fmt::format("@{} context:{} params: {}\n", id.value, context.empty() ? " -" : context,
                       args_text(env, (*inner)->params));
    print_blocks(env, **inner, out, nested);
  }
  return out;
}


Lowered lower_function(const ast::FunctionDeclaration& fn, const sc::ScopeInfo& scopes, const Prepare& prepare) {
  return lower_node(&fn, scopes, prepare);
}

Lowered lower_node(zoruz_compiler_lowering::build_hir::FunctionNode fn, const sc::ScopeInfo& scopes,
                   const Prepare& prepare) {
  Lowered out;
  out.env = std::make_unique<Environment>(Environment::with_config(hir::environment::EnvironmentConfig{}));
  if (prepare) prepare(*out.env);
  auto result = zoruz_compiler_lowering::build_hir::lower(fn, scopes, *out.env);
  for (const auto& item : out.env->errors.details) {
    out.reasons.push_back(std::string(zoruz_compiler_diagnostics::category_name(zoruz_compiler_diagnostics::item_category(item))) +
                          ": " + zoruz_compiler_diagnostics::item_reason(item));
  }
  if (!result) {
    out.text = "error:";
    for (const auto& item : result.error().details) out.text += " " + zoruz_compiler_diagnostics::item_reason(item);
    return out;
  }
  out.text = print_function(*out.env, *result);
  out.problems = check_hir(*out.env, *result);
  out.fn = std::move(*result);
  return out;
}

Lowered lower_input(const Input& input, const Prepare& prepare) {
  if (!input.function) {
    Lowered out;
    out.text = "input error: " + input.error;
    return out;
  }
  const auto* known = std::get_if<ast::KnownStatement>(&*input.function);
  const auto* fn = known ? ast::node_if<ast::FunctionDeclaration>(known) : nullptr;
  if (fn == nullptr) {
    Lowered out;
    out.text = "input error: not a function declaration";
    return out;
  }
  return lower_function(*fn, input.scopes, prepare);
}

}  // namespace lowering_test
