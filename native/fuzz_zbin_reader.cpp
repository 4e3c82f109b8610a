// Fuzz target: the nibble readers on arbitrary decoded bytes.
//
// Input: one byte n, then n bytes choosing which reader comes next (cycled),
// then the data. The readers run one after another over the data, starting
// on a high or a low nibble; each result must keep the contract: success
// consumes exactly the nibbles it reports and stays inside the data, 0 and
// -1 consume nothing; integers and timestamps agree with a plain reading of
// their digits; a string read back holds its NUL within the capacity.
#include <string>

#include "fuzz_support.h"
#include "zbin.h"

namespace {

int nibble(const char *cursor, int nibbles, int i)
{
    int k = (nibbles & 1) + i;
    unsigned char b = (unsigned char)cursor[k >> 1];
    return (k & 1) ? (b & 0xF) : (b >> 4);
}

// Sign mark and digits read plainly: the value, or false when not one.
bool plain_number(const char *cursor, int nibbles, int taken, uint64_t radix, uint64_t *value)
{
    if (taken < 1 || taken > nibbles)
        return false;
    int mark = nibble(cursor, nibbles, 0);
    uint64_t x = 0;
    for (int i = 1; i < taken; i++) {
        int digit = nibble(cursor, nibbles, i);
        if (digit > 9)
            return false;
        x = x * radix + (uint64_t)digit;
    }
    // The item ends at a non-digit that is there but not taken.
    if (taken >= nibbles || nibble(cursor, nibbles, taken) <= 9)
        return false;
    *value = mark == 0xB ? 0 - x : x;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t ops = data[0] % 32 + 1;
    if (size < 1 + ops)
        return 0;
    const uint8_t *op = data + 1;
    const zxfuzz::ExactBuffer input(data + 1 + ops, size - 1 - ops);
    const char *cursor = input.data();
    int nibbles = (int)input.size() * 2;
    if (op[0] & 0x80 && nibbles > 0)
        nibbles--; // start on the low nibble of the first byte

    for (size_t step = 0; nibbles > 0; step++) {
        const char *before = cursor;
        const int left = nibbles;
        int choice = op[step % ops] & 0x0F;
        int r = 0;
        switch (choice) {
        case 0: {
            int32_t v;
            r = zbin_read_int(&cursor, &nibbles, &v);
            uint64_t x;
            if (r > 0) {
                ZX_CHECK(plain_number(before, left, r, 10, &x));
                ZX_CHECK(v == (int32_t)(uint32_t)x);
            }
            break;
        }
        case 1: {
            int64_t v;
            r = zbin_read_int64(&cursor, &nibbles, &v);
            uint64_t x;
            if (r > 0) {
                ZX_CHECK(plain_number(before, left, r, 10, &x));
                ZX_CHECK(v == (int64_t)x);
            }
            break;
        }
        case 2: {
            zx_dm_time v;
            r = zbin_read_time(&cursor, &nibbles, &v);
            uint64_t x;
            if (r > 0) {
                ZX_CHECK(nibble(before, left, 0) == 0xA);
                ZX_CHECK(plain_number(before, left, r, 16, &x));
                ZX_CHECK(v == x << 8);
            }
            break;
        }
        case 3: {
            double v;
            r = zbin_read_double(&cursor, &nibbles, &v);
            break;
        }
        case 4:
        case 5: {
            int capacity = (op[step % ops] >> 4) * 4; // 0 to 60
            char buffer[64];
            std::memset(buffer, 0x55, sizeof buffer);
            r = zbin_read_string(&cursor, &nibbles, capacity, buffer);
            if (r > 0) {
                const void *nul = std::memchr(buffer, 0, (size_t)capacity);
                ZX_CHECK(nul != nullptr);
            }
            for (size_t i = (size_t)capacity; i < sizeof buffer; i++)
                ZX_CHECK(buffer[i] == 0x55); // nothing written past the capacity
            break;
        }
        case 6:
            r = zbin_check_string(&cursor, &nibbles);
            break;
        case 7: {
            int type = -1;
            r = zbin_read_type(&cursor, &nibbles, &type);
            if (r > 0)
                ZX_CHECK(r == 2 && type >= 0 && type <= 15);
            break;
        }
        case 8:
            r = zbin_read_end(&cursor, &nibbles);
            if (r > 0)
                ZX_CHECK(r == 1 || r == 2);
            break;
        default:
            r = zbin_skip_record(&cursor, &nibbles);
            ZX_CHECK(r >= 0);
            break;
        }
        ZX_CHECK(r >= -1);
        if (r <= 0) {
            ZX_CHECK(cursor == before && nibbles == left);
            if (r == 0)
                break;
            // Not the expected mark: step over one nibble and go on.
            cursor += (nibbles & 1);
            nibbles--;
            continue;
        }
        ZX_CHECK(r <= left);
        ZX_CHECK(nibbles == left - r);
        ZX_CHECK(cursor == before + (((left & 1) + r) >> 1));
        ZX_CHECK(cursor <= input.data() + input.size());
    }
    return 0;
}
