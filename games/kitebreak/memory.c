/* The two memory routines the compiler may call for struct and array
   initialisation; the ROM links no C library. */
#include <stddef.h>
#include <stdint.h>

void* memset(void* destination, int value, size_t count);
void* memcpy(void* restrict destination, const void* restrict source, size_t count);

void* memset(void* destination, int value, size_t count) {
    uint8_t* d = destination;
    while (count-- > 0) {
        *d++ = (uint8_t)value;
    }
    return destination;
}

void* memcpy(void* restrict destination, const void* restrict source, size_t count) {
    uint8_t* d = destination;
    const uint8_t* s = source;
    while (count-- > 0) {
        *d++ = *s++;
    }
    return destination;
}
