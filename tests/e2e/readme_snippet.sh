# Sourced by the tests that run the README's recipes, so that they run the
# very lines a user copies. Needs $readme.

# The fenced block after "<!-- snippet: NAME -->" in the README.
snippet() {
  awk -v marker="<!-- snippet: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    found && inside { print }' "$readme"
}
