// Server-rendering rewrites: the dump after the pass, through the compile harness, equals the
// reviewed golden in goldens/optimize_for_ssr/. A state hook whose result is only destructured
// becomes a load of its initial value and the destructuring a store of its first item; reducers
// become their initial value or init(arg); effects become undefined and an effect event its
// handler; a function that sets state becomes undefined; a div loses onClick and ref (onchange,
// on and id stay) and a custom element keeps everything. The hooks used otherwise stay.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "compile_harness.h"

namespace optimize_for_ssr_test_file {

namespace {

TEST(OptimizeForSSR, DumpsEqualGoldens) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"state_and_setter",
       "function C() { const [count, setCount] = useState(0); const inc = () => { setCount(1); }; "
       "return <div onClick={inc}>{count}</div>; }"},
      {"state_not_inlined",
       "function C(props) { const s = useState(0); const {0: a} = useState(1); const [, b] = useState(2); "
       "const [...c] = useState(3); const [d] = useState(props.f); return <div>{s}{a}{b}{c}{d}</div>; }"},
      // A spread among a hook's arguments ends the compilation before this step (aliasing inference's
      // "Support spread syntax for hook arguments"), so the spread form is not among these rows.
      {"reducers",
       "function C(props) { const [a] = useReducer(props.r, 1); const [b] = useReducer(props.r, 2, props.init); "
       "const [c] = useReducer(props.r); return <div>{a}{b}{c}</div>; }"},
      {"effects_and_events",
       "function C(props) { useEffect(() => {}); useLayoutEffect(() => {}, []); useInsertionEffect(props.f); "
       "const h = useEffectEvent(props.g); const k = useEffectEvent(props.g, 1); return <div>{h}{k}</div>; }"},
      {"functions_that_update_state",
       "function C() { const [v, setV] = useState(0); const a = () => { setV(1); }; const b = () => { props.setV(1); "
       "}; "
       "const c = () => { const d = () => { setV(2); }; return d; }; return <div x={a} y={b} z={c}>{v}</div>; }"},
      {"attributes",
       "function C(props) { const r = useRef(null); return <><div onClick={props.f} onchange={props.f} on={1} ref={r} "
       "id=\"x\" "
       "{...props} /><my-button onClick={props.f} ref={r} /><Button onClick={props.f} /></>; }"},
  };
  auto options = compiler_test::default_options();
  options.output_mode = "ssr";
  std::vector<compiler_test::GoldenRow> goldens;
  for (const auto& [name, source] : rows) goldens.push_back({name, source, "OptimizeForSSR"});
  compiler_test::expect_golden_dumps("optimization/goldens/optimize_for_ssr", goldens, options);
}

}  // namespace

}  // namespace optimize_for_ssr_test_file
