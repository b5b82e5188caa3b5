# check step 4 (llms links) over an llms.txt of n links to llms-full.txt and a site of n pages of 64 KB.
N=${N:-100}
gen() {
  mkdir -p "$2/docs-site/src"
  python3 - "$1" "$2" <<'PY'
import sys
n, root = int(sys.argv[1]), sys.argv[2]
page = ("The node keeps its roster in one file.\n" * 1700)[:65536]
with open(f"{root}/docs-site/src/SUMMARY.md", "w") as f:
    for i in range(n):
        f.write(f"- [Page {i}](p{i}.md)\n")
        with open(f"{root}/docs-site/src/p{i}.md", "w") as p:
            p.write(page)
with open(f"{root}/docs-site/llms.txt", "w") as f:
    f.write("".join(f"- [All {i}](/llms-full.txt)\n" for i in range(n)))
PY
}
run() { "$(dirname "$2")/tests/quarn_at" "$1" step 4; }
