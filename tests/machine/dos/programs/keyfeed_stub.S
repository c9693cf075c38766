// INT 16h entry of the key feeder: functions 00h, 01h, 10h and 11h go to feed_service on the
// feeder's own stack; everything else, and every request once the script is used up, goes on
// to the previous handler.
        .code16
        .section .note.GNU-stack, "", @progbits
        .text
        .globl int16_stub
int16_stub:
        cmpb $0x00, %ah
        je 1f
        cmpb $0x01, %ah
        je 1f
        cmpb $0x10, %ah
        je 1f
        cmpb $0x11, %ah
        je 1f
        ljmpw *%cs:old_int16
1:      movl %esp, %cs:feed_saved_sp
        movw %ss, %cs:feed_saved_sp+4
        movw %cs, %sp
        movw %sp, %ss
        movl $feed_stack_top, %esp
        pushal
        pushw %ds
        pushw %es
        pushw %fs
        pushw %gs
        movw %cs, %bx
        movw %bx, %ds
        movw %bx, %es
        cld
        movzbl %ah, %eax
        pushl %eax
        calll feed_service
        addl $4, %esp
        movl %eax, feed_result
        popw %gs
        popw %fs
        popw %es
        popw %ds
        popal
        lssl %cs:feed_saved_sp, %esp
        testl $0x80000000, %cs:feed_result
        jz 2f
        ljmpw *%cs:old_int16
2:      movw %cs:feed_result, %ax
        pushw %bp
        movw %sp, %bp
        testl $0x40000000, %cs:feed_result
        jz 3f
        orw $0x40, 6(%bp)               // ZF set in the caller's flags: no key waiting
        jmp 4f
3:      andw $0xFFBF, 6(%bp)
4:      popw %bp
        iret

// INT 1Ch entry: counts a break's ticks down and raises it at zero; then the previous handler.
        .globl int1c_stub
int1c_stub:
        cmpw $0, %cs:break_countdown
        je 5f
        decw %cs:break_countdown
        jnz 5f
        int $0x1b
5:      ljmpw *%cs:old_int1c

        .data
        .balign 4
        .globl old_int16
old_int16:
        .long 0
        .globl old_int1c
old_int1c:
        .long 0
        .globl break_countdown
break_countdown:
        .word 0
        .word 0
feed_result:
        .long 0
feed_saved_sp:
        .long 0
        .word 0

        .bss
        .balign 16
feed_stack:
        .skip 1024
feed_stack_top:
