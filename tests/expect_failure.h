// EXPECT_FAILURE(statement, code, location): the statement must throw the
// program's Failure with that code at that location. No throw, or another
// code or location, fails the test and names the statement.
#pragma once

#include <gtest/gtest.h>

#include "common/failure.h"

#define EXPECT_FAILURE(statement, expectedCode, expectedLocation)                         \
  do {                                                                                    \
    try {                                                                                 \
      statement;                                                                          \
      ADD_FAILURE() << "no failure from " #statement;                                     \
    } catch (const ::tabulon::Failure& thrownFailure) {                                   \
      EXPECT_EQ(thrownFailure.code, (expectedCode)) << "code of " #statement;             \
      EXPECT_EQ(thrownFailure.location, (expectedLocation)) << "location of " #statement; \
    }                                                                                     \
  } while (false)
