// Subcommands and check steps that do not exist yet stop rather than pass, so `check` never
// reports OK for work that was not done. Each is removed here when it is built.
#include "base/stop.hpp"
#include "quarn/src/handlers.hpp"

namespace quarn {

namespace {
[[noreturn]] void not_built(const char* what) { stop(std::string("not built yet: ") + what); }
}  // namespace

void gen_docs(Ctx&, GenMode mode) { not_built(mode == GenMode::Write ? "gen" : "check step 2 (generated pages)"); }
void brain_read_check(Ctx&) { not_built("brain-read-check"); }
void docs_bundle(Ctx&, const std::string&) { not_built("docs-bundle"); }
void binedge_check(Ctx&, const Words&) { not_built("binedge-check"); }
void perjob_map(Ctx&, const Words&) { not_built("perjob-map"); }
void pick_audit(Ctx&, const Words&) { not_built("pick-audit"); }
void disk_floor(Ctx&, const Words&) { not_built("disk-floor"); }
void bench_wrap(Ctx&, const Words&) { not_built("bench-wrap"); }
void bench_report(Ctx&, const Words&) { not_built("bench-report"); }
void pool_claim(Ctx&, const Words&) { not_built("pool-claim"); }
void pool_sweep(Ctx&, const Words&) { not_built("pool-sweep"); }
void pool_release(Ctx&, const Words&) { not_built("pool-release"); }
void release_keygen(Ctx&, const Words&) { not_built("release-keygen"); }
void release_sign(Ctx&, const Words&) { not_built("release-sign"); }
void release_publish(Ctx&, const Words&) { not_built("release-publish"); }
void release_verify(Ctx&, const Words&) { not_built("release-verify"); }
void debug_keygen(Ctx&, const Words&) { not_built("debug-keygen"); }
void debug_pin(Ctx&, const Words&) { not_built("debug-pin"); }
void debug_rollout(Ctx&, const Words&) { not_built("debug-rollout"); }
void debug_mark_applied(Ctx&, const Words&) { not_built("debug-mark-applied"); }
void debug_converge(Ctx&, const Words&) { not_built("debug-converge"); }

void check_patch_pins(Ctx&) { not_built("check step 1 (patch pins)"); }
void check_doc_leaks(Ctx&) { not_built("check step 3 (doc leaks)"); }
void check_llms_links(Ctx&) { not_built("check step 4 (llms links)"); }
void check_broker_tests(Ctx&) { not_built("check step 5 (broker tests)"); }
void check_heavy_set(Ctx&) { not_built("check step 6 (heavy set)"); }
void check_nextest_overrides(Ctx&) { not_built("check step 7 (nextest overrides)"); }
void check_space_runs(Ctx&) { not_built("check step 8 (space runs)"); }
void check_bin_names(Ctx&) { not_built("check step 9 (bin names)"); }

}  // namespace quarn
