#include "scsi/asc_table.h"

#include <gtest/gtest.h>

TEST(AscTable, Placeholder) { EXPECT_STREQ(tarvik::asc_ascq_text(0, 0), "NO ADDITIONAL SENSE INFORMATION"); }
