; XTERNAL.SIG: your own signatures for torvain, at most 32 entries.
; An entry is three lines: the name, the kind of file it is looked for in
; (COM, EXE, BOTH or BOOT), and 5 to 16 bytes in hexadecimal, spaces
; allowed, ?? for any byte (not the first byte, nor the 16th).
; Empty lines and lines starting with ; or a space are skipped.

Hello-Sample
COM
B4 09 BA 09 01 CD 21 CD 20

Hello-Any-DX
BOTH
B4 09 BA ?? ?? CD 21 CD 20
