#include "catalog/catalog_format.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(CatalogPlaceholdersTest, ListsTheConversionsInOrder) {
    const struct {
        std::u16string_view format;
        const char* kinds;
    } cases[] = {
        {u"plain text", ""},
        {u"Il programma %s è in esecuzione.", "s"},
        {u"Tempo rimanente: %02dm%02ds", "dd"},
        {u"Installazione di %s in corso: %d%s", "sds"},
        {u"100%% gratis", ""},
        {u"%ls %S %i %u %-5d %.3s %I64d %lld", "ssdddsdd"},
        // printf would take "% d" as a conversion too: a lone percent sign before a letter is not text.
        {u"50% done", "d"},
        {u"%x %*d %", "???"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CatalogPlaceholders(c.format), c.kinds);
    }
}

TEST(FormatCatalogTextTest, FillsConversionsWithTheArgumentsAsTheyAre) {
    const struct {
        std::u16string_view format;
        std::initializer_list<CatalogArg> args;
        std::u16string_view result;
    } cases[] = {
        {u"Tempo rimanente: %02dm%02ds", {0LL, 30LL}, u"Tempo rimanente: 00m30s"},
        {u"Installazione di %s in corso: %d%s",
         {u"Velmora", 45LL, u"%"},
         u"Installazione di Velmora in corso: 45%"},
        {u"[%5d|%-5d|%05d|%.3d]", {42LL, 42LL, -42LL, 7LL}, u"[   42|42   |-0042|007]"},
        {u"[%6s|%-6s|%.2s]", {u"abc", u"abc", u"abc"}, u"[   abc|abc   |ab]"},
        {u"100%%", {}, u"100%"},
        {u"%d", {LLONG_MIN}, u"-9223372036854775808"},
        // Arguments that do not fit the conversion are written as what they are.
        {u"%d / %s", {u"nome", 12LL}, u"nome / 12"},
        // Missing arguments leave their conversion as written; extra ones are ignored.
        {u"%s e %s", {u"a"}, u"a e %s"},
        {u"%s", {u"a", 1LL}, u"a"},
        {u"%x %*d %", {1LL, 2LL}, u"%x %*d %"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatCatalogText(c.format, c.args), c.result);
    }
}

TEST(FormatCatalogTextTest, CutsToTheCallersLimit) {
    EXPECT_EQ(FormatCatalogText(u"Il programma %s è aperto.", {u"velmora"}, 12), u"Il programma");
    EXPECT_EQ(FormatCatalogText(u"%s", {u"abcd\U0001F600"}, 5), u"abcd");
    EXPECT_EQ(FormatCatalogText(u"%s", {u"abcd\U0001F600"}, 6), u"abcd\U0001F600");
    EXPECT_EQ(FormatCatalogText(u"%999999999d", {1LL}, 127).size(), 127u);
    EXPECT_EQ(FormatCatalogText(u"%999999999d", {1LL}).size(), 4096u);
}

}  // namespace
