#pragma once

// Encoding spends its time in the writer's few small operations and in the serializers that call
// them once per field; marked with this, they are inlined into one straight run of stores whatever
// the compiler's size heuristics say, and the field names, known at compile time, become constant
// copies.
#if defined(__GNUC__) || defined(__clang__)
#define MIC_ALWAYS_INLINE [[gnu::always_inline]] inline
#define MIC_ALWAYS_INLINE_LAMBDA __attribute__((always_inline))
#else
#define MIC_ALWAYS_INLINE inline
#define MIC_ALWAYS_INLINE_LAMBDA
#endif

// Marks a function into which every call is inlined, recursively, where the callee's body is
// visible: the codec's entry points, so that a whole message is encoded or decoded in one body.
#if defined(__GNUC__) || defined(__clang__)
#define MIC_FLATTEN [[gnu::flatten]]
#else
#define MIC_FLATTEN
#endif
