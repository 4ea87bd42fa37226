# Sourced by the scripts that need apt's archive address.

# Prints the archive address and key file of apt's entry for a suite, "URI|KEY" (deb822 or
# one-line entries; KEY empty when the entry names none); nothing when apt lists no such suite.
# A deb822 entry that says "Enabled: no" is left out, as apt leaves it out.
suite_source() {
  local suite=$1 f
  {
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite="$suite" '
      /^[[:space:]]*$/ { if (uri && hit && !off) { print uri "|" key; exit } uri = ""; key = ""; hit = 0; off = 0; next }
      /^URIs:/ { uri = $2 }
      /^Signed-By:/ { key = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) hit = 1 }
      /^Enabled:/ { off = tolower($2) == "no" }
      END { if (uri && hit && !off) print uri "|" key }' "$f" | head -1
  done | head -1
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v suite="$suite" '$1 == "deb" {
      key = ""
      for (i = 2; i <= NF; i++) if ($i ~ /signed-by=/) { key = $i; sub(/.*signed-by=/, "", key); sub(/\].*/, "", key) }
      for (i = 2; i < NF; i++) if ($(i+1) == suite && $i ~ /^[a-z]+:\/\//) { print $i "|" key; exit } }' "$f"
  done | head -1
  } | head -1
}

# The same for the release's main suite.
main_suite_source() {
  suite_source "$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
}
