// XXH3 with 256-bit vectors, taken where the processor has them: four to
// five times the speed of the baseline build's on a 1 MB photo. Only the
// hash is compiled here, and no C++ library code, so nothing built for
// these processors can take the place of the baseline's elsewhere.
#if defined(__x86_64__)
// Built with -mavx2 (see the CMake file), which picks XXH3's AVX2 code.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstddef>

namespace tarvex::server {

void FingerprintAvx2(const void* bytes, std::size_t size, unsigned char* digest) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes, size));
    __builtin_memcpy(digest, canonical.digest, sizeof canonical.digest);
}

}  // namespace tarvex::server
#endif
