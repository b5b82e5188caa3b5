# release-publish over a draft of two binaries of n MiB each (sparse files, "downloaded" by a fake
# gh): checked, signed and entered in the update set as streams.
N=64
gen() {
  mkdir -p "$2/bin" "$2/tmp"
  cat >"$2/bin/gh" <<GH
#!/bin/sh
[ "\$1 \$2" = "release download" ] || exit 0
case "\$*" in *vek-docs*) exit 1 ;; esac
dir=\$(printf '%s\n' "\$@" | sed -n '/^--dir\$/{n;p;}')
truncate -s ${1}M "\$dir/vek-x86_64-linux" "\$dir/vek-x86_64-linux-musl"
cd "\$dir" && sha256sum vek-x86_64-linux vek-x86_64-linux-musl >SHA256SUMS
GH
  chmod +x "$2/bin/gh"
}
run() {
  PATH="$1/bin:$PATH" TMPDIR="$1/tmp" VEK_RELEASE_SEED=$(printf '7%.0s' {1..64}) \
    "$2" release-publish --tag v1.0.0 --key-id k --version 1
}
