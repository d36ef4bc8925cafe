#pragma once
// The Razoz Edavadur's own Babel-shaped AST: plain records and tagged unions that own their
// children, copied deep and compared by value. The types are generated from schema.def; see
// json.h for their JSON form.
#include "zoruz_compiler/ast/box.h"
#include "zoruz_compiler/ast/depth.h"
#include "zoruz_compiler/ast/ids.h"
#include "zoruz_compiler/ast/nodes.gen.h"
