; The routine the clean master boot record calls after it has loaded the
; partition's boot sector to 0000:7C00 and found its 55h AAh signature, with
; DS = ES = 0 and BP pointing at the partition's entry in the relocated table.
; It must keep BP and return; it is stored scrambled inside mbr.asm.
;
; What it does: give a FAT boot sector whose hidden-sector count is zero the
; partition's real start. DOS boot code finds its system files by adding that
; count to the volume's own sector numbers, and it reads the count from the
; copy in memory. A volume formatted in an image file, or by a tool that did
; not know the partition, carries zero there, and its boot code would then read
; sectors from the start of the disk. A partition can never start at sector 0
; (the master boot record is there), so zero is always wrong on a hard disk,
; and filling in the entry's first sector is always right. Only the copy in
; memory changes; the disk is never written. Anything that does not look like
; a FAT boot sector (short jump, 512 bytes per sector, one or two FATs) is left
; alone, and so is a count that is already set.

        cpu     8086
        bits    16
        org     0699h

LOADED  equ     7C00h

fix_hidden_sectors:
        cmp     byte [LOADED], 0EBh             ; JMP SHORT, as FAT boot sectors begin
        jne     .done
        cmp     word [LOADED + 0Bh], 512        ; bytes per sector
        jne     .done
        mov     al, [LOADED + 10h]              ; number of FATs: 1 or 2
        dec     al
        cmp     al, 1
        ja      .done
        mov     ax, [LOADED + 1Ch]              ; hidden sectors, 32 bits
        or      ax, [LOADED + 1Eh]
        jnz     .done
        mov     ax, [bp + 8]                    ; the entry's first sector (rba)
        mov     [LOADED + 1Ch], ax
        mov     ax, [bp + 10]
        mov     [LOADED + 1Eh], ax
.done:  ret

        times   48 - ($ - $$) nop
