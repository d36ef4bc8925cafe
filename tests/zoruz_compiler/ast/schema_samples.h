#pragma once
// Sample values of every schema type in the writer's form, built from the generated schema dump.
#include <map>
#include <string>

#include <boost/json/value.hpp>

namespace zoruz_compiler_ast_test {

class Samples {
 public:
  Samples();
  const boost::json::value& schema() const { return schema_; }
  const boost::json::value* record(const std::string& name) const;
  const boost::json::value* union_(const std::string& name) const;
  // A value of `type` (a schema type text) in its smallest form.
  boost::json::value of_type(std::string type) const;
  // A record's object, "type" first when `tag` is given; `full` sets every optional field (and
  // the base fields of a node), lists with one element, lists with holes with a hole first.
  boost::json::value object(const std::string& name, bool full, const std::string& tag) const;

 private:
  boost::json::value schema_;
  std::map<std::string, const boost::json::value*> records_, unions_, enums_;
};

}  // namespace zoruz_compiler_ast_test
