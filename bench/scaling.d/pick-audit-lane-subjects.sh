# pick-audit of n picks against n lane commits, no subject shared (every pick UNPAIRED).
N=25000
gen() {
  git init -q "$2/repo"
  python3 - "$1" <<'PY' | git -C "$2/repo" fast-import --quiet
import sys
n = int(sys.argv[1])
out = sys.stdout
out.write("commit refs/heads/base\ncommitter a <a@b> 0 +0000\ndata 4\nbase\n\n")
for branch, subject in (("picks", "pick"), ("lanes", "lane")):
    out.write(f"reset refs/heads/{branch}\nfrom refs/heads/base\n\n")
    for i in range(n):
        msg = f"{subject} {i}"
        out.write(f"commit refs/heads/{branch}\ncommitter a <a@b> 0 +0000\ndata {len(msg)}\n{msg}\n\n")
PY
}
run() { "$2" pick-audit --repo "$1/repo" --range base..picks --lane base..lanes; }
