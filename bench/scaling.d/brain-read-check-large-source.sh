# The brain-read audit over one large source of ordinary code: n copies of a function holding every
# kind of token. The audit reads it through a buffer of a fixed size: its peak memory stays flat while
# the time doubles. Needs the benchmark build (-DQUARN_BENCH=ON), as
# brain-read-check-char-escapes-unclosed says.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=100000
gen() {
  py_write "$1" "'''/// Handles a request and returns its reply.
pub fn handle<'a, T: Clone>(ctx: &'a mut Context, items: &[T]) -> Result<Reply<'a>, Error> {
    let name = \"request \\\\\"quoted\\\\\" path caf\u00e9\";
    let pattern = r#\"^[a-z]+\"(\\\\d{2,})\"\$\"#;
    /* Counting starts at one: /* nested */ zero is the handshake. */
    'outer: for (i, item) in items.iter().enumerate() {
        if item.sep() == '\\\\'' || item.sep() == '{' { continue 'outer; }
    }
    Ok(Reply { name, marker: '\\\\u{2014}', pattern })
}
''' * n" "$2/crates/big/src/lib.rs"
}
run() { "$(dirname "$2")/../../bench/brain_read_audit_once" "$1"; }
