// Start-up code and interrupt entries of the DOS machine. Real mode, one segment: CS = DS = ES =
// SS. The compiled code calls with 32-bit return addresses (calll/retl) and expects a clear
// direction flag and the upper half of ESP zero.
        .code16
        .section .note.GNU-stack, "", @progbits

        .section .text.start, "ax"
        .globl _start
_start:
        movw %ds, %cs:psp_segment       // DOS hands over DS = ES = PSP
        movw %cs, %ax
        movw %ax, %ds
        movw %ax, %es
        cli
        movw %ax, %ss
        movl $__stack_top, %esp
        sti
        cld
        movw $__bss_start, %di
        movw $__bss_end, %cx
        subw %di, %cx
        xorb %al, %al
        rep stosb
        movl $__init_array_start, %esi
1:      cmpl $__init_array_end, %esi
        jae 2f
        pushl %esi
        calll *(%esi)
        popl %esi
        addl $4, %esi
        jmp 1b
2:      calll dos_main
        movw $0x4cff, %ax               // dos_main does not return; if it does, fail
        int $0x21

        .text

// Interrupt 08h. Runs the service on a private stack (the interrupt may land on any stack,
// a child program's or DOS's), then chains through the saved vector or returns after the
// service's own end-of-interrupt. Interrupts stay disabled throughout.
        .globl timer_stub
timer_stub:
        movl %esp, %cs:timer_saved_sp
        movw %ss, %cs:timer_saved_sp+4
        movw %cs, %sp
        movw %sp, %ss
        movl $timer_stack_top, %esp
        pushfl                          // the flags as the interrupt left them, for the chain
        pushal
        pushw %ds
        pushw %es
        pushw %fs
        pushw %gs
        movw %cs, %ax
        movw %ax, %ds
        movw %ax, %es
        cld
        calll *timer_service
        testb %al, %al
        jz 3f
        movl timer_chain, %ebx          // copy the vector now: no register is free later
        movl (%ebx), %ebx
        movl %ebx, timer_chain_target
        popw %gs
        popw %fs
        popw %es
        popw %ds
        popal
        popfl
        lssl %cs:timer_saved_sp, %esp
        ljmpw *%cs:timer_chain_target
3:      popw %gs
        popw %fs
        popw %es
        popw %ds
        popal
        popfl
        lssl %cs:timer_saved_sp, %esp
        iret

// Interrupt 1Bh (the BIOS on Ctrl-Break) and 23h (DOS on Ctrl-C): note the break, go on.
        .globl break_stub
break_stub:
        movb $1, %cs:break_flag
        iret

// Interrupt 24h: remember the critical error code (DI low byte) and fail the call, so that DOS
// returns an error to the caller instead of asking abort or retry.
        .globl critical_stub
critical_stub:
        movw %di, %cs:critical_code
        movb $1, %cs:critical_flag
        movb $3, %al
        iret

// Interrupt 00h: a division error ends the program with run-time error 200. The faulting
// instruction would run again on return, so there is none.
        .globl divide_stub
divide_stub:
        movw %cs, %ax
        movw %ax, %ds
        movw %ax, %es
        movw %ax, %ss
        movl $__stack_top, %esp
        sti
        cld
        pushl $200
        calll divide_error

// uint16_t exec_program(const char* path, void* parameter_block): INT 21h AX=4B00h. DOS may
// change every register but CS:IP, so the stack is saved in the code segment.
        .globl exec_program
exec_program:
        pushl %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        pushw %ds
        pushw %es
        pushw %fs
        pushw %gs
        movl 28(%esp), %edx
        movl 32(%esp), %ebx
        movl %esp, %cs:exec_saved_sp
        movw %ss, %cs:exec_saved_sp+4
        movw $0x4b00, %ax
        int $0x21
        cli
        lssl %cs:exec_saved_sp, %esp
        sti
        cld
        popw %gs
        popw %fs
        popw %es
        popw %ds
        jc 4f
        xorw %ax, %ax
4:      movzwl %ax, %eax
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        retl

        .data
        .globl psp_segment
psp_segment:
        .word 0
        .balign 4
timer_saved_sp:
        .long 0
        .word 0
        .balign 4
exec_saved_sp:
        .long 0
        .word 0
        .balign 4
        .globl timer_chain_target
timer_chain_target:
        .long 0
        .globl timer_service
timer_service:
        .long 0
        .globl timer_chain
timer_chain:
        .long 0
        .globl break_flag
break_flag:
        .byte 0
        .globl critical_flag
critical_flag:
        .byte 0
        .globl critical_code
critical_code:
        .word 0

        .bss
        .balign 16
timer_stack:
        .skip 1024
timer_stack_top:
