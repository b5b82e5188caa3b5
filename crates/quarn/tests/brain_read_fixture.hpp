// A work tree whose daemon sources follow the brain-read policy: the three daemon files and one
// unrelated crate, as relative path -> text.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quarn::testing {

// A stream feed with its absent deadline and the read that uses it.
inline std::string brain_feed(std::string_view name) {
    return "    fn " + std::string(name) +
           "(&self, brain: &Brain) {\n"
           "        let deadline: Option<Instant> = None;\n"
           "        loop {\n"
           "            let event = brain.read_event_until(deadline)?;\n"
           "        }\n"
           "    }\n";
}

// A request/reply control taking its deadline from `receiver`.
inline std::string brain_control(std::string_view name, std::string_view receiver) {
    return "    fn " + std::string(name) +
           "(&mut self) -> Reply {\n"
           "        let deadline = " +
           std::string(receiver) +
           ".call_deadline();\n"
           "        loop {\n"
           "            return self.read_event_until(deadline);\n"
           "        }\n"
           "    }\n";
}

inline std::map<std::string, std::string> conforming_brain_read_tree() {
    std::map<std::string, std::string> files;
    std::string dispatch = "use std::time::Instant;\nimpl Dispatch {\n";
    for (const char* f :
         {"serve_registry_feed", "serve_notif_feed", "serve_seal_feed", "serve_knock_feed", "serve_fork_feed",
          "serve_redeem_feed", "serve_answer_feed", "serve_presence_feed", "serve_wan_feed"})
        dispatch += brain_feed(f);
    dispatch += brain_control("peek_first_line", "brain") + "}\n";
    files["crates/vek-daemon/src/dispatch.rs"] = dispatch;
    files["crates/vek-daemon/src/attach.rs"] = "impl Attach {\n" + brain_feed("serve_attach") + "}\n";
    files["crates/vek-daemon/src/brain.rs"] = "impl Brain {\n" + brain_control("net_stream_send", "self") +
                                              brain_control("net_streams", "self") +
                                              brain_control("net_stream_retire_with", "self") + "}\n";
    files["crates/x/src/lib.rs"] = "pub fn unrelated() -> u8 { 1 }\n";
    return files;
}

}  // namespace quarn::testing
