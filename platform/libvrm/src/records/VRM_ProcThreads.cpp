/*
 * Gives the hardware thread count, or 1 when it is unknown.
 */
#include "VRM_Product.h"

#include <thread>

KLT_U32 VRM_GetMaxProcThreads()
{
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}
