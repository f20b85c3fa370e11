// The 64-bit arithmetic helpers an IA32 image needs: the compiler calls them for 64-bit
// division and multiplication (and some tool chains for shifts) on this 32-bit target.
//
// Calling conventions, as the compiler expects them:
//   _alldiv, _aulldiv, _allrem, _aullrem, _allmul: two 64-bit arguments on the stack,
//     the callee removes them (16 bytes), the result in EDX:EAX;
//   _allshl, _allshr, _aullshr: the value in EDX:EAX, the count in CL, the result in EDX:EAX.
// The division and multiplication stubs forward to the C routines of int64_math.h,
// which are tested on the host; the shifts are a few instructions each.
#if defined(__i386__)

#include "platform/lib/int64_math.h"

// Re-pushes the two 64-bit stack arguments for a cdecl call of Core, drops them again
// and returns to the caller, removing the caller's 16 bytes of arguments. Each push
// moves the stack pointer by 4, so the next argument down is always at 16(%esp).
#define QUELMAR_FORWARD_TWO_U64(Core) \
  __asm__ volatile(                   \
      "pushl 16(%esp)\n\t"            \
      "pushl 16(%esp)\n\t"            \
      "pushl 16(%esp)\n\t"            \
      "pushl 16(%esp)\n\t"            \
      "calll _" #Core                 \
      "\n\t"                          \
      "addl $16, %esp\n\t"            \
      "retl $16\n\t")

extern "C" {

__attribute__((naked)) void _aulldiv() {
  QUELMAR_FORWARD_TWO_U64(UInt64Divide);
}
__attribute__((naked)) void _aullrem() {
  QUELMAR_FORWARD_TWO_U64(UInt64Remainder);
}
__attribute__((naked)) void _alldiv() {
  QUELMAR_FORWARD_TWO_U64(Int64Divide);
}
__attribute__((naked)) void _allrem() {
  QUELMAR_FORWARD_TWO_U64(Int64Remainder);
}
__attribute__((naked)) void _allmul() {
  QUELMAR_FORWARD_TWO_U64(UInt64Multiply);
}

// Left shift; counts of 64 and more give 0.
__attribute__((naked)) void _allshl() {
  __asm__ volatile(
      "cmpb $64, %cl\n\t"
      "jae 2f\n\t"
      "cmpb $32, %cl\n\t"
      "jae 1f\n\t"
      "shldl %cl, %eax, %edx\n\t"
      "shll %cl, %eax\n\t"
      "retl\n"
      "1:\n\t"
      "movl %eax, %edx\n\t"
      "xorl %eax, %eax\n\t"
      "andb $31, %cl\n\t"
      "shll %cl, %edx\n\t"
      "retl\n"
      "2:\n\t"
      "xorl %eax, %eax\n\t"
      "xorl %edx, %edx\n\t"
      "retl\n\t");
}

// Arithmetic right shift; counts of 64 and more leave only the sign.
__attribute__((naked)) void _allshr() {
  __asm__ volatile(
      "cmpb $64, %cl\n\t"
      "jae 2f\n\t"
      "cmpb $32, %cl\n\t"
      "jae 1f\n\t"
      "shrdl %cl, %edx, %eax\n\t"
      "sarl %cl, %edx\n\t"
      "retl\n"
      "1:\n\t"
      "movl %edx, %eax\n\t"
      "sarl $31, %edx\n\t"
      "andb $31, %cl\n\t"
      "sarl %cl, %eax\n\t"
      "retl\n"
      "2:\n\t"
      "sarl $31, %edx\n\t"
      "movl %edx, %eax\n\t"
      "retl\n\t");
}

// Logical right shift; counts of 64 and more give 0.
__attribute__((naked)) void _aullshr() {
  __asm__ volatile(
      "cmpb $64, %cl\n\t"
      "jae 2f\n\t"
      "cmpb $32, %cl\n\t"
      "jae 1f\n\t"
      "shrdl %cl, %edx, %eax\n\t"
      "shrl %cl, %edx\n\t"
      "retl\n"
      "1:\n\t"
      "movl %edx, %eax\n\t"
      "xorl %edx, %edx\n\t"
      "andb $31, %cl\n\t"
      "shrl %cl, %eax\n\t"
      "retl\n"
      "2:\n\t"
      "xorl %eax, %eax\n\t"
      "xorl %edx, %edx\n\t"
      "retl\n\t");
}
}

#endif
