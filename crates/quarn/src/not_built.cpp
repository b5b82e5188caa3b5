// Subcommands and check steps that do not exist yet stop rather than pass, so `check` never
// reports OK for work that was not done. The stubs are weak: a real definition replaces one at
// link time, and its line here is then deleted.
#include "base/stop.hpp"
#include "quarn/src/handlers.hpp"

namespace quarn {

namespace {
[[noreturn]] void not_built(const char* what) { stop(std::string("not built yet: ") + what); }
}  // namespace

[[gnu::weak]] void brain_read_check(Ctx&) { not_built("brain-read-check"); }
[[gnu::weak]] void docs_bundle(Ctx&, const std::string&) { not_built("docs-bundle"); }
[[gnu::weak]] void binedge_check(Ctx&, const Words&) { not_built("binedge-check"); }
[[gnu::weak]] void perjob_map(Ctx&, const Words&) { not_built("perjob-map"); }
[[gnu::weak]] void pick_audit(Ctx&, const Words&) { not_built("pick-audit"); }
[[gnu::weak]] void pool_claim(Ctx&, const Words&) { not_built("pool-claim"); }
[[gnu::weak]] void pool_sweep(Ctx&, const Words&) { not_built("pool-sweep"); }
[[gnu::weak]] void pool_release(Ctx&, const Words&) { not_built("pool-release"); }
[[gnu::weak]] void release_publish(Ctx&, const Words&) { not_built("release-publish"); }
[[gnu::weak]] void debug_pin(Ctx&, const Words&) { not_built("debug-pin"); }
[[gnu::weak]] void debug_rollout(Ctx&, const Words&) { not_built("debug-rollout"); }
[[gnu::weak]] void debug_mark_applied(Ctx&, const Words&) { not_built("debug-mark-applied"); }
[[gnu::weak]] void debug_converge(Ctx&, const Words&) { not_built("debug-converge"); }

[[gnu::weak]] void check_patch_pins(Ctx&) { not_built("check step 1 (patch pins)"); }
[[gnu::weak]] void check_doc_leaks(Ctx&) { not_built("check step 3 (doc leaks)"); }
[[gnu::weak]] void check_llms_links(Ctx&) { not_built("check step 4 (llms links)"); }
[[gnu::weak]] void check_broker_tests(Ctx&) { not_built("check step 5 (broker tests)"); }
[[gnu::weak]] void check_heavy_set(Ctx&) { not_built("check step 6 (heavy set)"); }
[[gnu::weak]] void check_nextest_overrides(Ctx&) { not_built("check step 7 (nextest overrides)"); }
[[gnu::weak]] void check_space_runs(Ctx&) { not_built("check step 8 (space runs)"); }

}  // namespace quarn
