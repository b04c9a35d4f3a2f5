# Built-in signatures of the scanner, turned into its two tables at build time
# by tools/siggen (patterns are scrambled on the way, so no plain pattern ends
# up in the program).
#
# One record per line:
#
#   fixed  <kind> "<name>" <pattern>
#   masked <kind> "<name>" <pattern>
#
# fixed   a record of the fixed-pattern table: exactly 16 pattern bytes, no
#         wildcards. The matcher finds these anywhere in a buffer.
# masked  a record of the masked-pattern table: 10 to 16 pattern bytes, "??"
#         for a byte that matches anything (not the first byte). These are
#         looked for only in the first 1024 bytes of a buffer, and are
#         confirmed on all but their last two bytes.
# kind    which objects the record is about: boot (boot sector), com, exe, or
#         several joined with "+", e.g. com+exe. Only a fixed record of kind
#         exactly com or exactly exe is restricted (to COM resp. EXE files).
# name    what the scanner reports: 1 to 14 printable characters in double
#         quotes (\" and \\ inside stand for " and \).
# pattern hex byte pairs, spaces between pairs optional.
#
# "#" starts a comment. The generator also reads lists of Name=hex scan
# strings and chooses records from them by rules of its own; see
# data/README.md for building with such a list.

# The EICAR anti-virus test file (68 bytes of printable text, normally saved
# as EICAR.COM): the first 16 bytes of its text. Every scanner reports it, so
# users can check that scanning works without a real virus.
fixed com+exe "EICAR-Test" 58 35 4F 21 50 25 40 41 50 5B 34 5C 50 5A 58 35
