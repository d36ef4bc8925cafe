// The schema's JSON keys against @babel/types 7's NODE_FIELDS: every own key of every node kind
// is a field of the Babel type it is written as, except the differences listed here.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "babel_oracle.h"
#include "testlib/testlib.h"

namespace {

TEST(BabelFields, SchemaKeysAreBabelFields) {
  // Intended differences, each a key Babel's parser writes or a choice of the AST's JSON form.
  const std::vector<std::string> intended = {
      // Babel's parser gives every function node an "id"; NODE_FIELDS leaves it out of these two.
      "ArrowFunctionExpression.id",
      // Interfaces take the keys of a declared class.
      "DeclareInterface.implements",
      "DeclareInterface.mixins",
      // Markers a producer may set on a function, carried unchanged.
      "FunctionDeclaration.__componentDeclaration",
      "FunctionDeclaration.__hookDeclaration",
      "InterfaceDeclaration.implements",
      "InterfaceDeclaration.mixins",
      // Babel keeps it among the base fields; the AST makes it the literal's own record.
      "NumericLiteral.extra",
      "ObjectMethod.id",
      // Babel's parser writes "method" on both object members.
      "ObjectMethod.method",
      // A Flow predicate, as on the other functions.
      "ObjectMethod.predicate",
      "ObjectProperty.method",
  };
  const std::string out =
      testlib::run_node(testlib::read_file(ast_test::script_path("babel_fields.js")), {ast_test::schema_dump_path()});
  std::vector<std::string> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) found.push_back(line);
  EXPECT_EQ(found, intended);
}

}  // namespace
