| Stand-in IPL ROM for the video tests, linked at 0xFE0000 and padded to 128 KB. It sets the 256 x 256 display
| at 31 kHz and draws the scene that the test selected by writing a word into RAM at 0x400 before the first
| frame, then sets the long at 0x1000 to 1 and spins. The scenes are described where the tests compare them.
|
| The test clears the video memories before the machine starts; the scenes only write what they show.

        .equ    SELECTOR, 0x400
        .equ    DONE, 0x1000
        .equ    LOOP_COUNT, 0x1200
        .equ    CRTC, 0xE80000
        .equ    CRTC_R10, 0xE80014
        .equ    CRTC_R14, 0xE8001C
        .equ    CRTC_R20, 0xE80028
        .equ    GPALETTE, 0xE82000
        .equ    TPALETTE, 0xE82200
        .equ    VIDEO_R0, 0xE82400
        .equ    VIDEO_R1, 0xE82500
        .equ    VIDEO_R2, 0xE82600
        .equ    GVRAM, 0xC00000
        .equ    GVRAM_PAGE1, 0xC80000
        .equ    TVRAM, 0xE00000
        .equ    SPRITES, 0xEB0000
        .equ    SPRITE_CONTROL, 0xEB0800
        .equ    PCG, 0xEB8000
        .equ    BG_PAGE0, 0xEBC000

        .text
        .globl  _start
_start:
        move.w  SELECTOR.w,d0
        add.w   d0,d0
        move.w  scenes(pc,d0.w),d0
        jmp     scenes(pc,d0.w)
scenes:
        .word   spin-scenes, text-scenes, graphic16-scenes, graphic65536-scenes, sprites_bg-scenes
        .word   special-scenes

| 0: nothing drawn, the display left as power-on sets it; a CPU-bound loop.
spin:
        lea     0x20000,a0
        moveq   #0,d2
1:      move.w  #1023,d0
        movea.l a0,a1
2:      move.l  d2,(a1)+
        add.l   (a1),d2
        eor.w   d0,d2
        lsl.l   #1,d2
        dbra    d0,2b
        addq.l  #1,LOOP_COUNT.w
        bra.s   1b

| R00-R08 of the 256 x 256 display at 31 kHz; R20 comes in d0 (graphic colour mode in its high byte).
set_mode:
        lea     mode256(pc),a0
        lea     CRTC,a1
        moveq   #9-1,d1
1:      move.w  (a0)+,(a1)+
        dbra    d1,1b
        move.w  d0,CRTC_R20
        rts
mode256:
        .word   0x002D, 0x0004, 0x0006, 0x0026, 0x0237, 0x0005, 0x0028, 0x0228, 27

| d0 words from (a0) to (a1).
copy_words:
        subq.w  #1,d0
1:      move.w  (a0)+,(a1)+
        dbra    d0,1b
        rts

| Fills d1 rows of d0 words with d2, starting at a0, rows d3 bytes apart.
fill_rect:
        subq.w  #1,d0
        subq.w  #1,d1
1:      movea.l a0,a1
        move.w  d0,d4
2:      move.w  d2,(a1)+
        dbra    d4,2b
        adda.l  d3,a0
        dbra    d1,1b
        rts

| One 16-colour page: rows d1 from row d5 on, pixel x gets (x / 16) & 15. a0 = the page's first word.
bands16:
        move.l  d5,d0
        moveq   #10,d3
        lsl.l   d3,d0                   | row x 1024 bytes
        adda.l  d0,a0
        subq.w  #1,d1
1:      movea.l a0,a1
        moveq   #0,d0
2:      move.w  d0,d2
        lsr.w   #4,d2
        andi.w  #15,d2
        move.w  d2,(a1)+
        addq.w  #1,d0
        cmp.w   #256,d0
        bne.s   2b
        adda.l  #1024,a0
        dbra    d1,1b
        rts

finish:
        move.l  #1,DONE.w
idle:
        addq.l  #1,LOOP_COUNT.w
        bra.s   idle

| 1: the four text planes, scrolled by (16, 8).
text:
        move.w  #0x0010,d0
        bsr     set_mode
        lea     text_palette(pc),a0
        lea     TPALETTE,a1
        moveq   #9,d0
        bsr     copy_words
        move.w  #16,CRTC_R10
        move.w  #8,CRTC_R10+2
        moveq   #127,d3
        addq.l  #1,d3                   | 128 bytes per text line
        lea     TVRAM+16*128+2*2,a0     | plane 0: rows 16-79, pixels 32-191
        moveq   #10,d0
        moveq   #64,d1
        move.w  #0xFFFF,d2
        bsr     fill_rect
        lea     TVRAM+0x20000+48*128+6*2,a0 | plane 1: rows 48-111, pixels 96-255
        moveq   #10,d0
        moveq   #64,d1
        bsr     fill_rect
        lea     TVRAM+0x40000+128*128,a0 | plane 2: rows 128-191, 8-pixel stripes over the whole line
        moveq   #64,d0
        moveq   #64,d1
        move.w  #0xFF00,d2
        bsr     fill_rect
        lea     TVRAM+0x60000+200*128+4*2,a0 | plane 3: rows 200-215, pixels 64-95
        moveq   #2,d0
        moveq   #16,d1
        move.w  #0xFFFF,d2
        bsr     fill_rect
        move.w  #0x0000,VIDEO_R0
        move.w  #0x0000,VIDEO_R1
        move.w  #0x0020,VIDEO_R2
        bra     finish
text_palette:
        .word   0x0010, 0x07C0, 0xF800, 0xFFC0, 0x003E, 0x07FE, 0x0000, 0x0000, 0xFFFE

| 2: 16-colour pages 0 and 1; page 1 behind page 0 and scrolled left by 32.
graphic16:
        move.w  #0x0010,d0
        bsr     set_mode
        bsr     graphic_palette16
        lea     GVRAM,a0                | page 0: bands on rows 0-127
        moveq   #0,d5
        move.w  #128,d1
        bsr     bands16
        lea     GVRAM_PAGE1+64*1024+64*2,a0 | page 1: colour 9 at rows 64-191, columns 64-191
        move.w  #128,d0
        move.w  #128,d1
        moveq   #9,d2
        move.l  #1024,d3
        bsr     fill_rect
        move.w  #32,CRTC_R14
        move.w  #0x0000,VIDEO_R0
        move.w  #0x00E4,VIDEO_R1
        move.w  #0x0003,VIDEO_R2
        bra     finish

graphic_palette16:
        lea     palette16(pc),a0
        lea     GPALETTE,a1
        moveq   #16,d0
        bra     copy_words
palette16:
        .word   0x0000, 0x07C0, 0xF800, 0x003E, 0xFFC0, 0x07FE, 0xF83E, 0xFFFE
        .word   0x03C0, 0x7C00, 0x001E, 0x7BC0, 0x03DE, 0x7C1E, 0x7BDE, 0xFFFF

| 3: a 65536-colour page through the identity palette: green = y / 8, red = x / 8, blue = ((x + y) / 16) & 31,
| the intensity bit set on the right half.
graphic65536:
        move.w  #0x0310,d0
        bsr     set_mode
        lea     GPALETTE,a1             | entry e = (e & 0xFE) << 8 | (e & 0xFE) + 1
        moveq   #0,d0
1:      move.w  d0,d1
        andi.w  #0xFE,d1
        move.w  d1,d2
        lsl.w   #8,d2
        addq.w  #1,d1
        or.w    d1,d2
        move.w  d2,(a1)+
        addq.w  #1,d0
        cmp.w   #256,d0
        bne.s   1b
        lea     GVRAM,a0
        moveq   #0,d1                   | y
2:      movea.l a0,a1
        moveq   #0,d0                   | x
3:      move.w  d1,d2
        lsr.w   #3,d2
        moveq   #11,d3
        lsl.w   d3,d2                   | green
        move.w  d0,d3
        lsr.w   #3,d3
        lsl.w   #6,d3
        or.w    d3,d2                   | red
        move.w  d0,d3
        add.w   d1,d3
        lsr.w   #4,d3
        andi.w  #31,d3
        add.w   d3,d3
        or.w    d3,d2                   | blue
        move.w  d0,d3
        lsr.w   #7,d3
        or.w    d3,d2                   | intensity
        move.w  d2,(a1)+
        addq.w  #1,d0
        cmp.w   #256,d0
        bne.s   3b
        adda.l  #1024,a0
        addq.w  #1,d1
        cmp.w   #256,d1
        bne.s   2b
        move.w  #0x0003,VIDEO_R0
        move.w  #0x00E4,VIDEO_R1
        move.w  #0x000F,VIDEO_R2
        bra     finish

| 4: a text bar behind BG0 and three sprites; sprite 2 lies behind BG0, sprite 0 in front of sprite 1.
sprites_bg:
        move.w  #0x0010,d0
        bsr     set_mode
        lea     TPALETTE,a1
        move.w  #0x4210,(a1)            | 0: grey
        move.w  #0xFFFE,2(a1)           | 1: white
        move.w  #0x07C0,0x11*2(a1)      | block 1 code 1: red
        move.w  #0xF800,0x12*2(a1)      | block 1 code 2: green
        move.w  #0xFFC0,0x23*2(a1)      | block 2 code 3: yellow
        move.w  #0x003E,0x31*2(a1)      | block 3 code 1: blue
        lea     PCG+128,a0              | 16 x 16 pattern 1: all code 1
        moveq   #64,d0
        moveq   #1,d1
        move.w  #0x1111,d2
        moveq   #0,d3
        bsr     fill_rect
        lea     hollow(pc),a0           | 16 x 16 pattern 2: a border of code 2
        lea     PCG+256,a1
        moveq   #64,d0
        bsr     copy_words
        lea     checker(pc),a0          | 8 x 8 pattern 16: code 3 in two opposite quarters
        lea     PCG+16*32,a1
        moveq   #16,d0
        bsr     copy_words
        lea     BG_PAGE0,a0             | BG0 cell rows 0-15: pattern 16 in palette block 2
        moveq   #64,d0
        moveq   #16,d1
        move.w  #0x0210,d2
        move.l  #128,d3
        bsr     fill_rect
        lea     sprite_table(pc),a0
        lea     SPRITES,a1
        moveq   #12,d0
        bsr     copy_words
        lea     sprite_control(pc),a0
        lea     SPRITE_CONTROL,a1
        moveq   #9,d0
        bsr     copy_words
        lea     TVRAM+50*128,a0         | text plane 0: rows 50-57
        moveq   #16,d0
        moveq   #8,d1
        move.w  #0xFFFF,d2
        move.l  #128,d3
        bsr     fill_rect
        move.w  #0x0000,VIDEO_R0
        move.w  #0x0600,VIDEO_R1        | sprites front, text middle, graphic back
        move.w  #0x0060,VIDEO_R2
        bra     finish
hollow:
        .word   0x2222, 0x2222, 0x2000, 0x0000, 0x2000, 0x0000, 0x2000, 0x0000
        .word   0x2000, 0x0000, 0x2000, 0x0000, 0x2000, 0x0000, 0x2000, 0x0000
        .word   0x2000, 0x0000, 0x2000, 0x0000, 0x2000, 0x0000, 0x2000, 0x0000
        .word   0x2000, 0x0000, 0x2000, 0x0000, 0x2000, 0x0000, 0x2222, 0x2222
        .word   0x2222, 0x2222, 0x0000, 0x0002, 0x0000, 0x0002, 0x0000, 0x0002
        .word   0x0000, 0x0002, 0x0000, 0x0002, 0x0000, 0x0002, 0x0000, 0x0002
        .word   0x0000, 0x0002, 0x0000, 0x0002, 0x0000, 0x0002, 0x0000, 0x0002
        .word   0x0000, 0x0002, 0x0000, 0x0002, 0x0000, 0x0002, 0x2222, 0x2222
checker:
        .word   0x3333, 0x0000, 0x3333, 0x0000, 0x3333, 0x0000, 0x3333, 0x0000
        .word   0x0000, 0x3333, 0x0000, 0x3333, 0x0000, 0x3333, 0x0000, 0x3333
sprite_table:                           | X, Y, control, priority
        .word   56, 56, 0x0101, 3
        .word   64, 64, 0x0102, 3
        .word   116, 36, 0x0301, 1
sprite_control:                         | BG scrolls, BG control, H total, H display, V display, resolution
        .word   0, 0, 0, 0, 0x0201, 0x00FF, 0x000A, 0x0028, 0x0010

| 5: special priority: page 0's pixels of odd colour come in front of the text bar, the others behind it.
special:
        move.w  #0x0010,d0
        bsr     set_mode
        bsr     graphic_palette16
        move.w  #0xFFFE,TPALETTE+2
        lea     GVRAM,a0
        moveq   #0,d5
        move.w  #256,d1
        bsr     bands16
        lea     TVRAM+100*128,a0        | text plane 0: rows 100-139
        moveq   #16,d0
        moveq   #40,d1
        move.w  #0xFFFF,d2
        move.l  #128,d3
        bsr     fill_rect
        move.w  #0x0000,VIDEO_R0
        move.w  #0x20E4,VIDEO_R1        | text and graphic front, sprites back
        move.w  #0x1421,VIDEO_R2        | B/P and EXON, text on, page 0 on
        bra     finish

| The reset stack pointer and program counter, which power-on copies to address 0.
        .org    0x10000
        .long   0x00100000
        .long   _start
