| Stand-in IPL ROM for the storage tests, linked at 0xFE0000 and padded to 128 KB. It runs the list of disk
| jobs that the test wrote into RAM at 0x500 before the first frame, one after the other, through the floppy
| controller with DMAC channel 0, the SASI controller with channel 1 and the SCSI board's SPC with channel 1,
| polling the controllers (no interrupts). Each job leaves its result word; the done flag follows the last.
|
| Job record (16 bytes):
|   +0  kind (word): 0 end, 1 floppy read, 2 floppy write, 3 SASI read, 4 SASI write, 5 SCSI read,
|       6 SCSI write, 7 floppy read of a whole 2HD disk
|   +2  drive, SASI target or SCSI ID (word); for SCSI the high byte is the block size's shift (0 for 512 bytes)
|   +4  block (long); for the floppy: cylinder << 16 | head << 8 | first record
|   +8  count of sectors or blocks (word)
|   +10 buffer address (long)
|   +14 result (word, written): floppy ST0 << 8 | ST1, SASI or SCSI status byte
| RAM 0x4FE: done flag (word), 1 after the last job.

        .equ    JOBS, 0x500
        .equ    DONE, 0x4FE
        .equ    FDC_STATUS, 0xE94001
        .equ    FDC_DATA, 0xE94003
        .equ    DMAC0, 0xE84000
        .equ    DMAC1, 0xE84040
        .equ    SASI_DATA, 0xE96001
        .equ    SASI_STATUS, 0xE96003
        .equ    SASI_SELECT, 0xE96007
        .equ    SPC, 0xEA0000
        .equ    SCTL, SPC+0x03
        .equ    SCMD, SPC+0x05
        .equ    INTS, SPC+0x09
        .equ    PSNS, SPC+0x0B
        .equ    SSTS, SPC+0x0D
        .equ    PCTL, SPC+0x11
        .equ    DREG, SPC+0x15
        .equ    TEMP, SPC+0x17
        .equ    TCH, SPC+0x19
        .equ    TCM, SPC+0x1B
        .equ    TCL, SPC+0x1D

        .text
        .globl  _start
_start:
        lea     JOBS.w,a5
        bsr     fdc_specify
next_job:
        move.w  (a5),d0
        beq     all_done
        cmp.w   #1,d0
        beq     job_fd_read
        cmp.w   #2,d0
        beq     job_fd_write
        cmp.w   #3,d0
        beq     job_sasi_read
        cmp.w   #4,d0
        beq     job_sasi_write
        cmp.w   #5,d0
        beq     job_scsi_read
        cmp.w   #6,d0
        beq     job_scsi_write
        cmp.w   #7,d0
        beq     job_fd_disk
        move.w  #0xFFFF,14(a5)
job_done:
        lea     16(a5),a5
        bra     next_job
all_done:
        move.w  #1,DONE.w
| The test clears the flag when it has written a new list.
idle:   tst.w   DONE.w
        bne.s   idle
        bra     _start

| ---- floppy -------------------------------------------------------------------------------------------------

| d1 = byte to the data register, once the controller asks for one.
fdc_put:
        move.b  FDC_STATUS,d2
        and.b   #0xC0,d2
        cmp.b   #0x80,d2
        bne.s   fdc_put
        move.b  d1,FDC_DATA
        rts

| Reads the result bytes into 0x480...; d0 = their count.
fdc_results:
        lea     0x480.w,a0
        moveq   #0,d0
1:      move.b  FDC_STATUS,d2
        and.b   #0xD0,d2
        cmp.b   #0xD0,d2
        bne.s   2f
        move.b  FDC_DATA,(a0)+
        addq.w  #1,d0
        bra.s   1b
2:      rts

| SPECIFY: 4 ms steps, the longest head unload, 2 ms head load, DMA mode.
fdc_specify:
        moveq   #0x03,d1
        bsr     fdc_put
        move.b  #0xCF,d1
        bsr     fdc_put
        moveq   #0x02,d1
        bsr     fdc_put
        rts

| Seek drive d3 to cylinder d4 and wait for its seek interrupt.
fdc_seek:
        moveq   #0x0F,d1
        bsr     fdc_put
        move.b  d3,d1
        bsr     fdc_put
        move.b  d4,d1
        bsr     fdc_put
1:      moveq   #0x08,d1
        bsr     fdc_put
        bsr     fdc_results
        cmp.w   #2,d0
        bne.s   1b
        rts

| DMAC channel 0 (or 1, at a1) for d6 bytes at a2: OCR d7, device address d5.
dma_setup:
        move.w  #0xFF00,(a1)
        move.b  d7,5(a1)
        move.b  #0x04,6(a1)
        move.w  d6,10(a1)
        move.l  a2,12(a1)
        move.l  d5,20(a1)
        move.b  #0x80,7(a1)
        rts

| One track's sectors: drive d3, cylinder d4, head d5.b (reused), first record d6, count d0, buffer a2, command d7.
| Leaves ST0 << 8 | ST1 in d0.
fdc_transfer:
        movem.l d3-d7/a2,-(sp)
        move.b  d7,-(sp)            | the command byte
        move.w  d0,-(sp)            | count
        move.b  d6,-(sp)            | first record
        move.b  d5,-(sp)            | head
        lsl.w   #8,d0
        lsl.w   #2,d0               | count x 1024 bytes
        move.w  d0,d6
        move.l  #FDC_DATA,d5
        cmp.b   #0x46,6(sp)
        bne.s   1f
        move.b  #0x82,d7            | device to memory
        bra.s   2f
1:      move.b  #0x02,d7            | memory to device
2:      lea     DMAC0,a1
        bsr     dma_setup
        move.b  (sp)+,d5            | head
        move.b  (sp)+,d6            | first record
        move.w  (sp)+,d0            | count
        move.b  (sp)+,d1            | command
        bsr     fdc_put
        move.b  d5,d1
        lsl.b   #2,d1
        or.b    d3,d1
        bsr     fdc_put
        move.b  d4,d1
        bsr     fdc_put
        move.b  d5,d1
        bsr     fdc_put
        move.b  d6,d1
        bsr     fdc_put
        moveq   #3,d1
        bsr     fdc_put
        move.b  d6,d1
        add.b   d0,d1
        subq.b  #1,d1               | last record
        bsr     fdc_put
        moveq   #27,d1
        bsr     fdc_put
        move.b  #0xFF,d1
        bsr     fdc_put
3:      move.b  FDC_STATUS,d2
        and.b   #0xD0,d2
        cmp.b   #0xD0,d2
        bne.s   3b
        bsr     fdc_results
        move.w  0x480.w,d0          | ST0, ST1
        movem.l (sp)+,d3-d7/a2
        rts

job_fd_read:
        moveq   #0x46,d7
        bra.s   fd_job
job_fd_write:
        moveq   #0x45,d7
fd_job:
        move.w  2(a5),d3
        move.l  4(a5),d4
        swap    d4                  | cylinder
        bsr     fdc_seek
        move.l  4(a5),d5
        lsr.w   #8,d5               | head
        moveq   #0,d6
        move.b  7(a5),d6            | first record
        move.w  8(a5),d0
        movea.l 10(a5),a2
        bsr     fdc_transfer
        move.w  d0,14(a5)
        bra     job_done

| Every track of a 2HD disk into consecutive memory; the result is the first failing ST0/ST1, else 0.
job_fd_disk:
        move.w  2(a5),d3
        movea.l 10(a5),a2
        clr.w   14(a5)
        moveq   #0,d4
1:      bsr     fdc_seek
        moveq   #0,d5
2:      moveq   #1,d6
        moveq   #8,d0
        moveq   #0x46,d7
        bsr     fdc_transfer
        and.w   #0xC000,d0          | abnormal termination
        beq.s   3f
        tst.w   14(a5)
        bne.s   3f
        move.w  d0,14(a5)
3:      lea     8192(a2),a2
        addq.b  #1,d5
        cmp.b   #2,d5
        bne.s   2b
        addq.b  #1,d4
        cmp.b   #77,d4
        bne.s   1b
        bra     job_done

| ---- SASI ---------------------------------------------------------------------------------------------------

job_sasi_read:
        moveq   #0x08,d0
        move.b  #0x82,d7
        bra.s   sasi_job
job_sasi_write:
        moveq   #0x0A,d0
        move.b  #0x02,d7
sasi_job:
        move.w  8(a5),d6
        lsl.w   #8,d6               | count x 256 bytes
        movea.l 10(a5),a2
        lea     DMAC1,a1
        move.l  #SASI_DATA,d5
        move.w  d0,-(sp)
        bsr     dma_setup
        move.w  (sp)+,d0
        move.w  2(a5),d1
        moveq   #1,d2
        lsl.b   d1,d2
        move.b  d2,SASI_SELECT
        move.b  #0,SASI_STATUS      | into the command phase
        move.b  d0,SASI_DATA
        move.b  5(a5),SASI_DATA     | block bits 20-16
        move.b  6(a5),SASI_DATA
        move.b  7(a5),SASI_DATA
        move.b  9(a5),SASI_DATA     | count
        move.b  #0,SASI_DATA
1:      move.b  SASI_STATUS,d2
        cmp.b   #0x0F,d2            | status phase
        bne.s   1b
        moveq   #0,d0
        move.b  SASI_DATA,d0
        move.b  SASI_DATA,d2        | message
        move.w  d0,14(a5)
        bra     job_done

| ---- SCSI ---------------------------------------------------------------------------------------------------

| Counter = d0 (24 bits).
spc_counter:
        swap    d0
        move.b  d0,TCH
        swap    d0
        move.w  d0,d1
        lsr.w   #8,d1
        move.b  d1,TCM
        move.b  d0,TCL
        rts

| Waits for any of the INTS bits in d1, then clears them all.
spc_wait:
        move.b  INTS,d2
        and.b   d1,d2
        beq.s   spc_wait
        move.b  #0xFF,INTS
        rts

job_scsi_read:
        moveq   #0x28,d3
        move.b  #0x81,d7            | device to memory, auto-request
        moveq   #1,d4               | data-in phase
        bra.s   scsi_job
job_scsi_write:
        moveq   #0x2A,d3
        move.b  #0x01,d7
        moveq   #0,d4               | data-out phase
scsi_job:
        move.b  #0x00,SCTL
        moveq   #0,d1
        move.b  3(a5),d1
        moveq   #1,d2
        lsl.b   d1,d2
        or.b    #0x80,d2
        move.b  d2,TEMP
        move.b  #0x20,SCMD          | select
        moveq   #0x14,d1
        bsr     spc_wait
        move.b  #2,PCTL             | command phase
        moveq   #10,d0
        bsr     spc_counter
        move.b  #0x80,SCMD
        move.b  d3,DREG
        move.b  #0,DREG
        move.b  4(a5),DREG
        move.b  5(a5),DREG
        move.b  6(a5),DREG
        move.b  7(a5),DREG
        move.b  #0,DREG
        move.b  8(a5),DREG
        move.b  9(a5),DREG
        move.b  #0,DREG
        moveq   #0x10,d1
        bsr     spc_wait
        move.b  PSNS,d0             | PSNS: a target that refused the command is already in status
        and.b   #7,d0
        cmp.b   d4,d0
        bne.s   scsi_status
        move.b  d4,PCTL             | data phase
        moveq   #0,d0
        move.w  8(a5),d0
        moveq   #0,d1
        move.b  2(a5),d1            | block shift
        bne.s   1f
        moveq   #9,d1
1:      lsl.l   d1,d0               | count x block size
        move.l  d0,d6
        bsr     spc_counter
        move.b  #0x80,SCMD
        movea.l 10(a5),a2
        lea     DMAC1,a1
        move.l  #DREG,d5
        bsr     dma_setup
        moveq   #0x18,d1
        bsr     spc_wait
scsi_status:
        move.b  #3,PCTL             | status phase
        moveq   #1,d0
        bsr     spc_counter
        move.b  #0x80,SCMD
1:      btst    #0,SSTS
        bne.s   1b
        moveq   #0,d0
        move.b  DREG,d0
        move.w  d0,14(a5)
        move.b  #0xFF,INTS
        move.b  #7,PCTL             | message in
        moveq   #1,d0
        bsr     spc_counter
        move.b  #0x80,SCMD
2:      btst    #0,SSTS
        bne.s   2b
        move.b  DREG,d0
        move.b  #0xC0,SCMD          | end of the manual handshake: the target lets go of the bus
        moveq   #0x20,d1
        bsr     spc_wait
        bra     job_done

| The reset stack pointer (the top of 2 MB, above any buffer) and program counter, which power-on copies to
| address 0.
        .org    0x10000
        .long   0x00200000
        .long   _start
