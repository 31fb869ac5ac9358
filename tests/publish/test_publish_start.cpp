#include <gtest/gtest.h>
TEST(Publish, Placeholder) {}
