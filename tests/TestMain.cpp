/*
 * Runs the linked tests, with the main bundle pointed at TONALIX_BUNDLE_DIR first.
 */
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    foundation::Bundle::setMainPath(TONALIX_BUNDLE_DIR);
    return RUN_ALL_TESTS();
}
