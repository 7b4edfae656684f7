// The search of a list of inquiry pages.
#pragma once

#include <vector>

#include "TestBase/source/inquiry/CInquiryPage.h"

// The first page that isSamePage(page, kind, code) holds for, else the end.
std::vector<CInquiryPage>::iterator findSamePage(std::vector<CInquiryPage>& pages, VPD_e kind, ui8 code);
std::vector<CInquiryPage>::const_iterator findSamePage(const std::vector<CInquiryPage>& pages, VPD_e kind, ui8 code);
