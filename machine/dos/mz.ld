/* An MZ executable in one 64 KiB segment: CS = DS = SS, no relocations. The header asks for
   minimum = maximum allocation, so DOS gives exactly image + bss + stack and leaves the rest
   of conventional memory to the programs this one starts. */
OUTPUT_FORMAT(binary)
ENTRY(_start)
PROVIDE(__stack_size = 20000);

SECTIONS
{
    /* Run address far away: the header overlaps nothing of the program. */
    .header 0x100000 : AT(0)
    {
        SHORT(0x5A4D)                           /* signature */
        SHORT(0)                                /* bytes in last page: every page is full */
        SHORT(__file_pages)
        SHORT(0)                                /* relocations */
        SHORT(2)                                /* header paragraphs */
        SHORT(__alloc_paragraphs)               /* minimum allocation */
        SHORT(__alloc_paragraphs)               /* maximum allocation */
        SHORT(0)                                /* SS */
        SHORT(__stack_top)                      /* SP */
        SHORT(0)                                /* checksum */
        SHORT(_start)                           /* IP */
        SHORT(0)                                /* CS */
        SHORT(0x1C)                             /* relocation table */
        SHORT(0)                                /* overlay */
        LONG(0)
    }

    .text 0 : AT(32)
    {
        LONG(0)                                 /* keeps null pointers off real data */
        *(.text.start)
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data :
    {
        *(.data .data.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    }
    __image_end = .;
    /* Header plus load image fill whole 512-byte pages, so the load image DOS sizes from the
       page count is exactly what the file holds. */
    __pad = 512 - ((__image_end + 32) % 512);      /* 1 to 512: the section needs a byte */
    __load_size = __image_end + __pad;
    __file_pages = (__load_size + 32) / 512;
    /* The bss shares memory with the padding (it is cleared at start), so the padding costs
       file bytes only. */
    .bss __image_end (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    .pad 0x200000 : AT(LOADADDR(.data) + SIZEOF(.data))
    {
        . += __pad - 1;
        BYTE(0)
    }
    __stack_top = ALIGN(__bss_end + __stack_size, 16);
    __alloc_paragraphs = (__stack_top - __load_size) / 16;
    ASSERT(__stack_top <= 0xFFF0, "the program does not fit its 64 KiB segment")
    ASSERT(__stack_top > __load_size, "bss and stack must reach past the load image")

    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.gcc_except_table*) }
}
