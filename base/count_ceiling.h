// The largest count the hook keeps anywhere: a 64-bit registry value read
// as signed, a BIGINT column of the farm's database, 2^63 - 1 bytes.
#ifndef TAVIKHOOK_COUNT_CEILING_H
#define TAVIKHOOK_COUNT_CEILING_H

const long long WideCountCeiling = 0x7FFFFFFFFFFFFFFFLL;
const unsigned long long WideCountCeilingUnsigned = (unsigned long long)WideCountCeiling;

#endif
