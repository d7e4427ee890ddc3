/*
 * Pins down the shared record and enumeration types at compile time and at run time. Field counts
 * come from a compile-time probe, ordinals are checked in both directions through Ordinal and
 * EnumFromOrdinal, and the records are checked for their default state, equality and copying. The
 * tests share no state, so they can run in any order. A change to a field list or to an
 * enumerator's number shows up here as a failed expectation.
 */
#include "TlyTypes.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace tly {
namespace {

// Counts the members of an aggregate by trying brace initialisers of growing
// length; a missing or extra field of a record changes the count.
struct AnyField {
    // The target type is deduced from the member being initialised, so one placeholder fits
    // members of different types.
    template <typename T>
    operator T() const;  // declared only: used in unevaluated contexts
};

// Fields holds one AnyField for each initialiser accepted so far. Each step tries one more and
// recurses if T still accepts it; the first refusal ends the search. For a record of four fields,
// the lists of one to four compile, the fifth does not, and the result is 4. The requires
// expression turns a refused initialiser into false instead of a compile error.
template <typename T, typename... Fields>
consteval std::size_t CountFields() {
    if constexpr (requires { T{Fields{}..., AnyField{}}; }) {
        return CountFields<T, Fields..., AnyField>();
    } else {
        return sizeof...(Fields);
    }
}

TEST(TlyTypes, RecordsHaveTheirFieldCounts) {
    EXPECT_EQ(CountFields<TReaderConnection>(), 110u);
    EXPECT_EQ(CountFields<TSQLTimeStamp>(), 7u);
    EXPECT_EQ(CountFields<TTrValue>(), 4u);
    EXPECT_EQ(CountFields<TDTItem>(), 4u);
    EXPECT_EQ(CountFields<TTlyFunction>(), 4u);
}

// The ordinals have gaps, for instance 2 is followed by 4 and 13 by 16, so each listed number is
// stated explicitly and not taken from its position in the table.
TEST(TlyTypes, DataSourceTypeOrdinals) {
    struct Case {
        TDataSourceType type;
        int ordinal;
    };
    const Case cases[] = {
        {TDataSourceType::dsNone, 0},        {TDataSourceType::dsText, 1},
        {TDataSourceType::dsODBC, 2},        {TDataSourceType::dsAccess, 4},
        {TDataSourceType::dsSqlServer, 6},   {TDataSourceType::dsOracle, 7},
        {TDataSourceType::dsMySql, 9},       {TDataSourceType::dsPostgreSQL, 10},
        {TDataSourceType::dsInterbase, 11},  {TDataSourceType::dsOleDb, 12},
        {TDataSourceType::dssInsert, 13},    {TDataSourceType::dsSqLite, 16},
        {TDataSourceType::dsImap, 19},       {TDataSourceType::dsFTP, 24},
        {TDataSourceType::dsPOP3, 26},       {TDataSourceType::dsQVX, 27},
        {TDataSourceType::dsSalesForce, 29}, {TDataSourceType::dsJDBC, 30},
        {TDataSourceType::dsBDE, 35},        {TDataSourceType::dsHTTP, 37},
        {TDataSourceType::dsODATA, 38},      {TDataSourceType::dsMQ, 40},
        {TDataSourceType::dsSlemma, 42},     {TDataSourceType::dsActiveDirectory, 43},
        {TDataSourceType::dsJson, 44},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ordinal(c.type), c.ordinal);
        // The way back yields an optional-like result, so an empty one compares unequal to the
        // enumerator and fails here too.
        EXPECT_EQ(EnumFromOrdinal<TDataSourceType>(c.ordinal), c.type);
    }
}

// Where a highest ordinal is paired with the next number, the pair fixes the upper bound: 6
// converts and 7 does not for TTlyFileEncoding.
TEST(TlyTypes, OrdinalsOutsideAnEnumerationAreNoValue) {
    EXPECT_FALSE(EnumFromOrdinal<TDataSourceType>(45).has_value());
    EXPECT_FALSE(EnumFromOrdinal<TDataSourceType>(-1).has_value());
    // 300 is 256 + 44, so cutting it to eight bits before the range check would turn it into 44,
    // the valid dsJson.
    EXPECT_FALSE(EnumFromOrdinal<TDataSourceType>(300).has_value());
    EXPECT_EQ(EnumFromOrdinal<TTlyFileEncoding>(6), TTlyFileEncoding::ftUTF32MSB);
    EXPECT_FALSE(EnumFromOrdinal<TTlyFileEncoding>(7).has_value());
    EXPECT_EQ(EnumFromOrdinal<TTlyFieldType>(11), TTlyFieldType::tftTime);
    EXPECT_FALSE(EnumFromOrdinal<TTlyFieldType>(12).has_value());
    EXPECT_EQ(EnumFromOrdinal<TOnErrorType>(5), TOnErrorType::oeAbort);
    EXPECT_FALSE(EnumFromOrdinal<TOnErrorType>(6).has_value());
    EXPECT_EQ(EnumFromOrdinal<ToraConnectAs>(2), ToraConnectAs::ocaSYSOPER);
    EXPECT_FALSE(EnumFromOrdinal<ToraConnectAs>(3).has_value());
    EXPECT_EQ(EnumFromOrdinal<TTlyFunctionType>(10), TTlyFunctionType::tlftProcedures);
    EXPECT_FALSE(EnumFromOrdinal<TTlyFunctionType>(11).has_value());
    EXPECT_EQ(EnumFromOrdinal<TFieldMapingType>(4), TFieldMapingType::fmtScript);
    EXPECT_EQ(EnumFromOrdinal<TIfNull>(3), TIfNull::inAbort);
    EXPECT_EQ(EnumFromOrdinal<TXMLTransformationType>(2), TXMLTransformationType::xttXQUERY);
    EXPECT_FALSE(EnumFromOrdinal<TTargetTableType>(2).has_value());
    EXPECT_FALSE(EnumFromOrdinal<TExcelVersion>(2).has_value());
    EXPECT_FALSE(EnumFromOrdinal<TAccessVersion>(2).has_value());
}

TEST(TlyTypes, FreshConnectionRecordIsEmpty) {
    const TReaderConnection fresh;
    EXPECT_EQ(fresh.ConnectionType, TDataSourceType::dsNone);
    EXPECT_FALSE(fresh.ReadFileContent);
    EXPECT_FALSE(fresh.ReadAllTables);
    EXPECT_FALSE(fresh.CountRecords);
    EXPECT_TRUE(fresh.Description.isEmpty());
    EXPECT_TRUE(fresh.RejectedFile.isEmpty());
    EXPECT_EQ(fresh.Port, 0);
    EXPECT_EQ(fresh.HeaderLines, 0u);
    // Relies on the record's own equality, which also lets the copy test below compare whole
    // records.
    EXPECT_EQ(fresh, TReaderConnection{});
}

// Changing the copy must leave the source at db1, and a difference in Server alone must make the
// records unequal.
TEST(TlyTypes, ConnectionRecordIsCopiedByValue) {
    TReaderConnection a;
    a.Server = QStringLiteral("db1");
    TReaderConnection b = a;
    b.Server = QStringLiteral("db2");
    EXPECT_EQ(a.Server, QStringLiteral("db1"));
    EXPECT_NE(a, b);
}

TEST(TlyTypes, FunctionTypeSet) {
    TTlyFunctionTypes set{TTlyFunctionType::tlftString, TTlyFunctionType::tlftProcedures};
    EXPECT_TRUE(set.contains(TTlyFunctionType::tlftString));
    EXPECT_TRUE(set.contains(TTlyFunctionType::tlftProcedures));
    EXPECT_FALSE(set.contains(TTlyFunctionType::tlftAll));
    // Members are removed one at a time, so empty() is reached only once both exclusions have
    // worked.
    set.exclude(TTlyFunctionType::tlftString);
    EXPECT_FALSE(set.contains(TTlyFunctionType::tlftString));
    set.exclude(TTlyFunctionType::tlftProcedures);
    EXPECT_TRUE(set.empty());
}

}  // namespace
}  // namespace tly
