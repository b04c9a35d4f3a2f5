; Diskette boot sector.
;
; The QMX tools write this sector to a diskette whose boot sector was infected.
; It boots nothing: it tells the user the diskette is not a system diskette,
; waits for a key and asks the BIOS to boot again, so a virus that lived in the
; old boot sector never runs from this diskette again. The parameter block
; below describes a 360 KB diskette and is always replaced with the real one
; of the diskette before the sector is written.
;
; The code runs at 0000:7C00 and uses absolute addresses with DS = CS = 0.

        cpu     8086
        bits    16
        org     7C00h

        jmp     short boot                      ; 000h: EBh 29h 90h
        nop
        db      "IBM QMX "                      ; 003h: OEM name

; 00Bh: parameter block of a 360 KB diskette
        dw      512                             ; bytes per sector
        db      2                               ; sectors per cluster
        dw      1                               ; reserved sectors
        db      2                               ; FATs
        dw      112                             ; root directory entries
        dw      720                             ; sectors
        db      0FDh                            ; media descriptor
        dw      2                               ; sectors per FAT
        dw      9                               ; sectors per track
        dw      2                               ; heads
        dd      0                               ; hidden sectors
        dd      0                               ; sectors, 32-bit count

        times   02Bh - ($ - $$) db 0            ; 024h: zero

; 02Bh
boot:
        mov     ax, cs
        cli
        mov     ss, ax
        mov     sp, 7C00h
        sti
        cld
        mov     ds, ax
        mov     si, message
.print: lodsb
        cmp     al, '$'
        je      .wait
        mov     ah, 0Eh                         ; teletype output, page 0, grey
        mov     bx, 0007h
        int     10h
        jmp     short .print
.wait:  mov     ah, 00h                         ; wait for a key
        int     16h
        int     19h                             ; boot again
.hang:  jmp     .hang
        times   051h - ($ - $$) nop

; 051h
message:
        db      13, 10, "Non-System diskette or diskette error"
        db      13, 10, "Replace and press a key when ready . . .", 13, 10, "$"

        times   1FEh - ($ - $$) db 0            ; 0A5h: zero
        dw      0AA55h
