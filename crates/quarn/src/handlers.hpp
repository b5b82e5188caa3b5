// Every subcommand handler and every step of `check`. A handler returns for exit 0 and throws
// Stop or Exit otherwise. The dispatch table and the step list (cli.cpp) name these.
#pragma once

#include <string>

#include "quarn/src/ctx.hpp"
#include "quarn/src/words.hpp"

namespace quarn {

void gen_docs(Ctx& ctx, GenMode mode);

void disk_floor(Ctx& ctx, const Words& words);
void bench_wrap(Ctx& ctx, const Words& words);
void bench_report(Ctx& ctx, const Words& words);
void pick_audit(Ctx& ctx, const Words& words);
void pool_claim(Ctx& ctx, const Words& words);
void pool_sweep(Ctx& ctx, const Words& words);
void pool_release(Ctx& ctx, const Words& words);
void release_keygen(Ctx& ctx, const Words& words);
void release_sign(Ctx& ctx, const Words& words);
void release_verify(Ctx& ctx, const Words& words);
void debug_keygen(Ctx& ctx, const Words& words);
void release_publish(Ctx& ctx, const Words& words);
void debug_pin(Ctx& ctx, const Words& words);
void debug_rollout(Ctx& ctx, const Words& words);
void debug_mark_applied(Ctx& ctx, const Words& words);
void debug_converge(Ctx& ctx, const Words& words);
// The dispatcher hands `docs-bundle` only the archive path (the one word after it).
void docs_bundle(Ctx& ctx, const std::string& archive);
void binedge_check(Ctx& ctx, const Words& words);
void perjob_map(Ctx& ctx, const Words& words);

// Steps of `check`; each returns when it passes.
void check_patch_pins(Ctx& ctx);
void check_doc_leaks(Ctx& ctx);
void check_llms_links(Ctx& ctx);
void check_broker_tests(Ctx& ctx);
void check_heavy_set(Ctx& ctx);
void check_nextest_overrides(Ctx& ctx);
void check_space_runs(Ctx& ctx);
void check_bin_names(Ctx& ctx);
void brain_read_check(Ctx& ctx);

// The steps in their order, then "quarn check: OK" on stderr.
void run_check(Ctx& ctx);

}  // namespace quarn
