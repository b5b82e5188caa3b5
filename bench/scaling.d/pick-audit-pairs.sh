# pick-audit of n picks, each settled by a --pair that names it by branch (git resolves it).
N=20
gen() {
  git init -q "$2/repo"
  python3 - "$1" "$2/pairs" <<'PY' | git -C "$2/repo" fast-import --quiet
import sys
n = int(sys.argv[1])
out = sys.stdout
out.write("commit refs/heads/base\ncommitter a <a@b> 0 +0000\ndata 4\nbase\n\n")
for when, branch in enumerate(("picks", "lanes"), 1):
    out.write(f"reset refs/heads/{branch}\nfrom refs/heads/base\n\n")
    for i in range(n):
        out.write(f"commit refs/heads/{branch}\ncommitter a <a@b> {when} +0000\ndata 4\nsame\n"
                  f"M 644 inline f{i}\ndata 2\n{i % 10}\n\n")
        out.write(f"reset refs/heads/{branch}-{i}\nfrom refs/heads/{branch}\n\n")
with open(sys.argv[2], "w") as f:
    f.writelines(f"--pair\nlanes-{i}:picks-{i}\n" for i in range(n))
PY
}
run() {
  mapfile -t pairs <"$1/pairs"
  "$2" pick-audit --repo "$1/repo" --range base..picks --lane base..lanes "${pairs[@]}"
}
