// The input signature and the input description of a report, made from its inputs.
//
// The signature identifies the analysed inputs (the report views take reports with equal
// signatures as reports of one input): the inputs' paths in their order, joined by "; ". A
// text that does not fit keeps its start and ends with " #" and 16 hexadecimal digits of a hash
// of the whole text, so that two input lists do not share a cut signature by chance.
// The description is the same text for display; one that does not fit is shortened in the
// middle ("..."), never inside a UTF-8 character.
#pragma once

#include "KLT_List.h"
#include "KLT_Types.h"

// Either output may be null; an empty input list gives empty texts.
void KLT_BuildInputTexts(const KLT_List<KLT_U32> *inputs, char *signature, KLT_U32 signature_size,
                         char *description, KLT_U32 description_size);
