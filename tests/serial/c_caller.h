#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when every call refuses a null record or text with 0. */
int cNullArgumentsRefused(void);

#ifdef __cplusplus
}
#endif
