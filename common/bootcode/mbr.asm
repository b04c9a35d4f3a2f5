; Clean master boot record.
;
; This is the code the QMX tools put into the first sector of a hard disk when
; they replace an infected master boot record or build a new one. It finds the
; one active partition, loads that partition's first sector to 0000:7C00 and
; starts it, the way the PC's own boot sequence expects. Every region sits at
; a fixed offset in the sector, so the regions are padded with NOPs up to the
; next one; an overflowing region stops the assembly.
;
; The routine at 099h is stored scrambled (every word XORed with ROUTINE_KEY)
; and only restored in memory once the partition table has been checked, so
; the sector never holds it in plain form. The build assembles it from
; mbr_routine.asm, scrambles it with the key below and includes the result;
; by hand:
;   nasm -f bin -o mbr_routine.bin mbr_routine.asm
;   qmx_bootimage scramble mbr_routine.bin mbr_routine.scrambled 0xC37A
;   nasm -f bin -o mbr.bin mbr.asm
;
; Bytes 1B8h-1BDh (disk signature and the word after it) stay zero here and are
; never touched by the code: the tools keep the values of the disk they clean,
; because systems name their partitions by that signature.

        cpu     8086
        bits    16
        org     0600h                   ; every address below is in the copy

RELOCATED   equ 0600h
LOADED      equ 7C00h
PARTITIONS  equ RELOCATED + 1BEh
ROUTINE_KEY equ 0C37Ah                  ; the build reads the key from this line

; Fills the rest of a region with NOPs so that the next one starts at sector
; offset %1; a region that grew past its end makes the TIMES count negative,
; which NASM rejects.
%macro  pad_to 1
        times (%1) - ($ - $$) nop
%endmacro

; --- 000h: move out of the way of the partition's boot sector --------------
relocate:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, LOADED
        mov     es, ax
        mov     ds, ax
        mov     si, sp                  ; the BIOS loaded us at 0000:7C00
        mov     di, RELOCATED
        mov     cx, 256
        cld
        rep     movsw
        sti
        jmp     0000h:find_active
        pad_to  01Dh

; --- 01Dh: find the single active partition --------------------------------
; AX counts entries marked 80h, BP keeps the last of them. A status byte other
; than 80h or 00h means the table is damaged, so we stop at once instead of
; guessing which entry was meant.
find_active:
        mov     si, PARTITIONS
        mov     cx, 4
        xor     ax, ax
.entry: mov     dl, [si]
        cmp     dl, 80h
        jne     .inactive
        inc     ax
        mov     bp, si
        jmp     short .next
.inactive:
        test    dl, dl
        jnz     invalid_table
.next:  add     si, 16
        loop    .entry
        dec     ax
        js      .none                   ; no active entry
        jnz     invalid_table           ; more than one
        jmp     unscramble
.none:  int     18h                     ; let the BIOS try its next boot device
        jmp     halt
        pad_to  048h

; --- 048h: load and start the partition's boot sector ----------------------
; The entry's first word is the drive (its status byte, 80h) in DL and the
; start head in DH; its second word is the packed cylinder/sector in CX, just
; as INT 13h takes them.
load:
        mov     di, 3                   ; attempts
.read:  mov     dx, [bp]
        mov     cx, [bp + 2]
        mov     bx, LOADED
        mov     ax, 0201h
        int     13h
        jnc     .loaded
        xor     ax, ax                  ; reset the drive before trying again
        int     13h
        dec     di
        jnz     .read
        jmp     error_loading
.loaded:
        cmp     word [LOADED + 1FEh], 0AA55h
        jne     missing_os
        call    routine
        mov     si, bp                  ; boot sectors expect DS:SI -> their entry
        jmp     0000h:LOADED
        pad_to  07Ah

; --- 07Ah: report a failure and stop ---------------------------------------
invalid_table:
        mov     si, msg_invalid
        jmp     short print
error_loading:
        mov     si, msg_error
        jmp     short print
missing_os:
        mov     si, msg_missing
print:  lodsb
        cmp     al, '$'
        je      halt
        mov     ah, 0Eh                 ; teletype output, page 0, grey
        mov     bx, 0007h
        int     10h
        jmp     short print
halt:   hlt
        jmp     halt
        pad_to  099h

; --- 099h: the scrambled routine, restored by unscramble below -------------
routine:
        incbin  "mbr_routine.scrambled"
        pad_to  0C9h
        nop

; --- 0CAh: restore the routine, then load the boot sector ------------------
unscramble:
        mov     si, routine
        mov     cx, 24
.word:  xor     word [si], ROUTINE_KEY
        inc     si
        inc     si
        loop    .word
        jmp     load
        pad_to  0DFh

; --- 0DFh: texts ------------------------------------------------------------
msg_invalid:    db      "Invalid partition table$"
msg_error:      db      "Error loading operating system$"
msg_missing:    db      "Missing operating system$"
banner:         db      "Master boot record cleaned by the QMX tools$"

        times   1BEh - ($ - $$) db 0    ; includes the disk signature bytes
partition_table:
        times   64 db 0
        dw      0AA55h
