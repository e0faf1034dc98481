// The list family: growth, bounds, Resize, Delete, SetItems, GetIndex, the
// element-type queries and Assign, on the test contract's four list kinds.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SampleClasses.h"
#include "contracts/runtime/ROArray.h"
#include "contracts/sample/Contract.h"
#include "support/ExceptionText.h"

namespace norvex::contracts {
namespace {

using sample::ListaInteiros;
using sample::ListaItens;
using sample::ListaOutrosTextos;
using sample::ListaTextos;
using sample::ListaValores;
using sample::TItem;
using test::TItemContado;

// What a test needs of one list kind, so that one table covers all four.
struct Family {
  // Labels the kind in failure messages, as the tests loop over all of them.
  const char* name;
  // The other functions of an entry downcast with an unchecked static_cast, so they may only be
  // given a list made by the same entry's create.
  std::function<std::unique_ptr<TROArray>()> create;
  // Appends an element made from n and returns Add's answer.
  std::function<int(TROArray&, int n)> add;
  // The element at i as text (through GetItems).
  std::function<std::string(TROArray&, int i)> get;
  // Only makes the access, for its bounds check, and drops the result.
  std::function<void(TROArray&, int i)> getRef;
  // Stores something that differs from what the tests put in, so a call that should have failed
  // but still wrote would show in Elements.
  std::function<void(TROArray&, int i)> set;
};

// Whatever the kind, an element added from n reads back as the decimal text of n, which lets the
// tests compare all four lists with the same expected strings.
std::vector<Family> Families() {
  return {
      {"records", [] { return std::unique_ptr<TROArray>(new ListaItens); },
       [](TROArray& l, int n) {
         // A record carries n in its Quantidade field, and the list takes over the object.
         auto item = TItem::Create();
         item->SetQuantidade(n);
         return static_cast<ListaItens&>(l).Add(std::move(item));
       },
       [](TROArray& l, int i) { return std::to_string(static_cast<ListaItens&>(l).GetItems(i)->Quantidade()); },
       [](TROArray& l, int i) { (void)static_cast<ListaItens&>(l).GetItemRef(i); },
       [](TROArray& l, int i) { static_cast<ListaItens&>(l).SetItems(i, TItem::Create()); }},
      {"Integer", [] { return std::unique_ptr<TROArray>(new ListaInteiros); },
       [](TROArray& l, int n) { return static_cast<ListaInteiros&>(l).Add(n); },
       [](TROArray& l, int i) { return std::to_string(static_cast<ListaInteiros&>(l).GetItems(i)); },
       [](TROArray& l, int i) { (void)static_cast<ListaInteiros&>(l).GetItemRef(i); },
       [](TROArray& l, int i) { static_cast<ListaInteiros&>(l).SetItems(i, 99); }},
      {"text", [] { return std::unique_ptr<TROArray>(new ListaTextos); },
       [](TROArray& l, int n) { return static_cast<ListaTextos&>(l).Add(std::to_string(n)); },
       [](TROArray& l, int i) { return static_cast<ListaTextos&>(l).GetItems(i); },
       [](TROArray& l, int i) { (void)static_cast<ListaTextos&>(l).GetItemRef(i); },
       [](TROArray& l, int i) { static_cast<ListaTextos&>(l).SetItems(i, "x"); }},
      {"Variant", [] { return std::unique_ptr<TROArray>(new ListaValores); },
       [](TROArray& l, int n) { return static_cast<ListaValores&>(l).Add(Variant(n)); },
       [](TROArray& l, int i) { return static_cast<ListaValores&>(l).GetItems(i).AsString(); },
       [](TROArray& l, int i) { (void)static_cast<ListaValores&>(l).GetItemRef(i); },
       [](TROArray& l, int i) { static_cast<ListaValores&>(l).SetItems(i, Variant("x")); }},
  };
}

// Reads the elements up to the count, leaving spare storage out; used to show that a list did not
// change.
std::vector<std::string> Elements(const Family& f, TROArray& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(f.get(list, i));
  return out;
}

// Fixes the expected exception class to EROException, so a test passes just the action and
// compares the text.
auto MessageOf = [](auto&& action) { return norvex::test::MessageOf<EROException>(action); };

// The rows fit three steps: add 4 up to a length of 8, add 16 from 9 to 64, and add a quarter,
// rounded down, above that. So 8 gives 12 but 9 gives 25, and 95 gives 95 + 23 = 118. Around 64
// the step is 16 on both sides, since 65 / 4 is also 16.
TEST(ListTest, GrowthRule) {
  const std::pair<int, int> cases[] = {{0, 4},   {4, 8},   {8, 12},  {9, 25},   {12, 28},  {60, 76},
                                       {64, 80}, {65, 81}, {76, 95}, {95, 118}, {118, 147}};
  for (auto [length, grown] : cases) EXPECT_EQ(GrownLength(length), grown) << length;
}

// The 95 elements fill the last storage length exactly. That length is reached when the 77th
// element no longer fits into 76, and 76 + 19 is 95.
TEST(ListTest, AddGrowsTheStorageStepByStep) {
  for (const Family& f : Families()) {
    auto list = f.create();
    std::vector<int> lengths;
    for (int i = 0; i < 95; ++i) {
      EXPECT_EQ(f.add(*list, i), i) << f.name;
      EXPECT_EQ(list->GetCount(), i + 1) << f.name;
      // Notes a length only when it differs from the last one noted, so the vector holds the
      // sequence of growth steps and not one entry per Add.
      if (lengths.empty() || lengths.back() != list->GetStorageLength()) lengths.push_back(list->GetStorageLength());
    }
    EXPECT_EQ(lengths, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95})) << f.name;
    EXPECT_EQ(f.get(*list, 94), "94") << f.name;
  }
}

TEST(ListTest, IndexErrorsLeaveTheListUnchanged) {
  for (const Family& f : Families()) {
    auto list = f.create();
    f.add(*list, 10);
    f.add(*list, 11);
    // Delete reports a bad index in other words than the element accessors, so each operation
    // carries its own format.
    const struct {
      const char* op;
      std::function<void(int)> call;
      const char* format;
    } ops[] = {
        {"GetItems", [&](int i) { (void)f.get(*list, i); }, "Array index out of bounds (%d)."},
        {"GetItemRef", [&](int i) { f.getRef(*list, i); }, "Array index out of bounds (%d)."},
        {"SetItems", [&](int i) { f.set(*list, i); }, "Array index out of bounds (%d)."},
        {"Delete", [&](int i) { list->Delete(i); }, "Invalid index %d"},
    };
    for (const auto& op : ops) {
      // The indexes just outside both ends of a list of two. After two Adds the storage is 4 long,
      // so index 2 lies inside the storage and is refused only if the check goes by the count.
      for (int index : {-1, 2}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, op.format, index);
        EXPECT_EQ(MessageOf([&] { op.call(index); }), expected) << f.name << " " << op.op << " " << index;
        // Compared after each failed call, so a change is pinned to the operation that made it.
        EXPECT_EQ(Elements(f, *list), (std::vector<std::string>{"10", "11"})) << f.name << " " << op.op;
      }
    }
  }
  ListaItens records;
  // Add without an argument appends a fresh element, which makes 1 the first index past the end.
  records.Add();
  EXPECT_EQ(MessageOf([&] { records.SetItemRef(1, TItem::Create()); }), "Array index out of bounds (1).");
  // The value lists keep the base's SetItemRef, which does nothing.
  ListaInteiros integers;
  integers.SetItemRef(5, 1);
  EXPECT_EQ(integers.GetCount(), 0);
}

TEST(ListTest, ResizeUpDownAndEqual) {
  // The live counter is static, so what earlier tests left in it must not count here.
  TItemContado::live = 0;
  ListaItens list;
  list.Resize(3);
  ASSERT_EQ(list.GetCount(), 3);
  // Resize makes the storage exactly as long as the count, while adding three elements one by one
  // would have left a length of 4.
  EXPECT_EQ(list.GetStorageLength(), 3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(list.GetItems(i), nullptr);
    EXPECT_EQ(list.GetItems(i)->ClassName(), "TItem");  // exactly the element class
    EXPECT_EQ(list.GetItems(i)->Quantidade(), 0);
  }
  // Elements of a subclass, so that the freeing shows.
  for (int i = 0; i < 3; ++i) list.SetItems(i, TItemContado::Create());
  // The counted elements replaced the plain ones Resize had created, so from here the counter
  // stands for exactly what the list holds.
  ASSERT_EQ(TItemContado::live, 3);
  // Shrinking drops elements from the end, so the one at index 0 has to survive both calls below
  // as the same object.
  TItem* kept = list.GetItems(0);
  list.Resize(1);
  EXPECT_EQ(TItemContado::live, 1);
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetStorageLength(), 1);
  // A resize to the current count must neither free nor recreate the element.
  list.Resize(1);
  EXPECT_EQ(list.GetItems(0), kept);
  EXPECT_EQ(TItemContado::live, 1);

  // Equal count: the spare storage stays too.
  ListaInteiros spare;
  // One Add leaves a count of 1 in a storage of 4, and the resize to 1 does not trim it, unlike
  // the shrinking from 3 to 1 above.
  spare.Add(7);
  spare.Resize(1);
  EXPECT_EQ(spare.GetStorageLength(), 4);

  ListaInteiros integers;
  // New slots of the value lists start as 0, an empty text or an empty Variant, and growing keeps
  // the elements already there.
  integers.Resize(2);
  EXPECT_EQ(integers.GetItems(0), 0);
  EXPECT_EQ(integers.GetItems(1), 0);
  ListaTextos texts;
  texts.Add("a");
  texts.Resize(3);
  EXPECT_EQ(texts.GetItems(0), "a");
  EXPECT_EQ(texts.GetItems(2), "");
  ListaValores values;
  values.Resize(2);
  EXPECT_TRUE(values.GetItems(1).IsEmpty());

  // A negative count is reported like a bad index, and the list keeps its one element.
  EXPECT_EQ(MessageOf([&] { list.Resize(-1); }), "Array index out of bounds (-1).");
  EXPECT_EQ(list.GetCount(), 1);
}

TEST(ListTest, DeleteFreesTheElementAndKeepsTheOrder) {
  TItemContado::live = 0;
  ListaItens list;
  for (int i = 0; i < 3; ++i) {
    auto item = TItemContado::Create();
    item->SetQuantidade(i);
    list.Add(std::move(item));
  }
  // Deleting the first element makes both others move down one place, so a mistake in the shifting
  // would show in their Quantidade values.
  list.Delete(0);
  EXPECT_EQ(TItemContado::live, 2);
  ASSERT_EQ(list.GetCount(), 2);
  // Three Adds had made the storage 4 long; Delete cuts it to the new count and keeps no spare
  // slots.
  EXPECT_EQ(list.GetStorageLength(), 2);
  EXPECT_EQ(list.GetItems(0)->Quantidade(), 1);
  EXPECT_EQ(list.GetItems(1)->Quantidade(), 2);
  // Clear frees the remaining elements and gives up the storage as well.
  list.Clear();
  EXPECT_EQ(TItemContado::live, 0);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetStorageLength(), 0);
}

TEST(ListTest, SetItemsOwnership) {
  TItemContado::live = 0;
  ListaItens list;
  list.Add(TItemContado::Create());
  // A plain pointer to the element the list owns; valid until the element is replaced further
  // down.
  TItem* first = list.GetItems(0);
  // The very object already at an index, handed in without ownership:
  // nothing happens, it is not freed, also when the index is bad; another
  // object handed in so is refused and stays with its owner.
  TItem outsider;
  const struct {
    const char* name;
    int index;
    // A reference, so each row passes the very object and not a copy; the check goes by identity.
    TItem& item;
    const char* error;
  } sameObject[] = {
      {"the element at its index", 0, *first, ""},
      {"the element at a bad index", 1, *first, "Array index out of bounds (1)."},
      {"the element at a negative index", -1, *first, "Array index out of bounds (-1)."},
      {"an object the list does not hold", 0, outsider,
       "SetItems(0) without ownership takes only the element already there"},
  };
  // An empty error text stands for a call that returned normally. Catching the base class
  // Exception lets one loop cover both the bounds error and the refusal for lack of ownership.
  for (const auto& c : sameObject) {
    std::string error;
    try {
      list.SetItems(c.index, c.item);
    } catch (const Exception& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(list.GetItems(0), first) << c.name;
    // The count stays at 1 in every row, so neither the accepted call nor the refused ones free
    // the element.
    EXPECT_EQ(TItemContado::live, 1) << c.name;
  }
  // The same rule through the base class, which takes any TROComplexType; the outsider is refused
  // there with EInvalidOperation.
  TROObjectArray& untyped = list;
  untyped.SetItems(0, static_cast<TROComplexType&>(*first));
  EXPECT_EQ(list.GetItems(0), first);
  EXPECT_THROW(untyped.SetItems(0, static_cast<TROComplexType&>(outsider)), EInvalidOperation);
  EXPECT_EQ(TItemContado::live, 1);

  // Handing in an owned object frees the one it replaces. The new element is a plain TItem, which
  // the counter does not see, so it drops to 0, and first must not be used after this.
  list.SetItems(0, TItem::Create());
  EXPECT_EQ(TItemContado::live, 0);

  // An object of another class through the untyped face: refused, and the
  // caller keeps it.
  std::unique_ptr<TROComplexType> stranger = sample::TPonto::Create();
  EXPECT_THROW(static_cast<TROObjectArray&>(list).SetItems(0, std::move(stranger)), EInvalidCast);
  // The pointer is still set although it was passed with std::move, so the list takes the object
  // only once its checks have passed.
  EXPECT_NE(stranger, nullptr);
  // A bound error on the typed face leaves the object with the caller too.
  std::unique_ptr<TItem> mine = TItem::Create();
  EXPECT_THROW(list.SetItems(1, std::move(mine)), EROException);
  EXPECT_NE(mine, nullptr);

  // A Variant list keeps the stored value when the new one is equal to it.
  ListaValores values;
  values.Add(Variant(5));
  // 5.0 equals the stored 5, so the slot keeps its Integer; 6.0 differs and is stored with its own
  // type, Double.
  values.SetItems(0, Variant(5.0));
  EXPECT_EQ(values.GetItems(0).Type(), VarType::Integer);
  values.SetItems(0, Variant(6.0));
  EXPECT_EQ(values.GetItems(0).Type(), VarType::Double);

  // Value lists hand out the slot itself.
  ListaTextos texts;
  texts.Add("a");
  texts.GetItemRef(0) = "b";
  EXPECT_EQ(texts.GetItems(0), "b");
}

TEST(ListTest, ElementTypeQueries) {
  // The value lists have no element class and answer null for it. The sizes are the ones the list
  // class reports, not the sizeof of the C++ element: a text counts as 4, although a std::string
  // is larger.
  const struct {
    std::unique_ptr<TROArray> list;
    ItemKind kind;
    std::string name;
    const ClassInfo* itemClass;
    int size;
  } cases[] = {
      {std::make_unique<ListaItens>(), ItemKind::Record, "TItem", &TItem::StaticClass(), 4},
      {std::make_unique<ListaInteiros>(), ItemKind::Integer, "Integer", nullptr, 4},
      {std::make_unique<ListaTextos>(), ItemKind::Text, "String", nullptr, 4},
      {std::make_unique<ListaValores>(), ItemKind::Variant, "Variant", nullptr, 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.list->GetItemType().kind, c.kind) << c.name;
    EXPECT_EQ(c.list->GetItemType().name, c.name);
    EXPECT_EQ(c.list->GetItemClass(), c.itemClass) << c.name;
    EXPECT_EQ(c.list->GetItemSize(), c.size) << c.name;
    // Answered by the class as well, without an instance.
    EXPECT_EQ(c.list->GetClass().ItemSize(), c.size) << c.name;
  }
}

TEST(ListTest, GetIndex) {
  ListaItens list;
  list.Add()->SetNumeroSerie("abc");
  list.Add()->SetNumeroSerie("ABC");
  list.GetItems(1)->SetQuantidade(5);
  // Only the second element has a Quantidade of 5. By Variant equality "05" matches it as a
  // number, while as text "05" is not "5"; the number 5.0 does match as text because it is written
  // as "5". A start equal to the count is no error and just finds nothing.
  const struct {
    const char* name;
    const char* field;
    Variant value;
    int start;
    int options;
    int expected;
  } cases[] = {
      {"text option is case-sensitive", "NumeroSerie", Variant("ABC"), 0, kGetIndexAsText, 1},
      {"from the start index", "NumeroSerie", Variant("abc"), 1, kGetIndexAsText, -1},
      {"start beyond the count", "NumeroSerie", Variant("ABC"), 2, kGetIndexAsText, -1},
      {"field name without regard to case", "numeroserie", Variant("abc"), 0, kGetIndexAsText, 0},
      {"Variant equality", "Quantidade", Variant("05"), 0, 0, 1},
      {"texts compared exactly", "Quantidade", Variant("05"), 0, kGetIndexAsText, -1},
      {"text of a number", "Quantidade", Variant(5.0), 0, kGetIndexAsText, 1},
      {"no match", "Quantidade", Variant(7), 0, 0, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list.GetIndex(c.field, c.value, c.start, c.options), c.expected) << c.name;

  // An empty slot is skipped.
  list.SetItems(0, std::unique_ptr<TItem>());
  EXPECT_EQ(list.GetIndex("NumeroSerie", Variant("ABC"), 0, kGetIndexAsText), 1);

  // A negative start raises an error, unlike one past the end.
  EXPECT_EQ(MessageOf([&] { (void)list.GetIndex("NumeroSerie", Variant("x"), -1, 0); }),
            "Array index out of bounds (-1).");
  // On a list of records an unknown field name is an error, not a failed search.
  EXPECT_THROW((void)list.GetIndex("Nada", Variant("x"), 0, 0), EPropertyError);

  ListaTextos texts;
  texts.Add("abc");
  // The list does hold "abc", but its elements have no fields to search, so the answer is -1
  // whatever the name.
  EXPECT_EQ(texts.GetIndex("NumeroSerie", Variant("abc"), 0, kGetIndexAsText), -1);
  ListaInteiros integers;
  integers.Add(1);
  EXPECT_EQ(integers.GetIndex("x", Variant(1)), -1);
}

TEST(ListTest, AssignCopiesDeeply) {
  auto source = std::make_unique<ListaItens>();
  source->Add()->SetNumeroSerie("a");
  auto derived = TItemContado::Create();
  derived->SetNumeroSerie("b");
  source->Add(std::move(derived));  // a derived element
  source->Add(std::unique_ptr<TItem>());                     // a missing element
  ListaItens target;
  target.Add()->SetNumeroSerie("old");
  // The target's own element is replaced, not added to: the count afterwards is the source's 3.
  target.Assign(source.get());
  // Changed after the copy and before the source is destroyed, so a shared element would show the
  // new text in the target.
  source->GetItems(0)->SetNumeroSerie("changed");
  source.reset();  // the copy shares nothing with the source
  ASSERT_EQ(target.GetCount(), 3);
  EXPECT_EQ(target.GetItems(0)->NumeroSerie(), "a");
  EXPECT_EQ(target.GetItems(1)->NumeroSerie(), "b");
  // The copy creates its elements from the list's element class and then takes over the field
  // values, so the derived class of the source's element is lost.
  EXPECT_EQ(target.GetItems(1)->ClassName(), "TItem");  // of the element class
  ASSERT_NE(target.GetItems(2), nullptr);               // a fresh element
  EXPECT_EQ(target.GetItems(2)->NumeroSerie(), "");

  // A list of values copies every value as it is, also those that Variant
  // equality calls equal to the empty slot they are copied into.
  const Variant values[] = {Variant("x"), Variant::Null(), Variant(0),   Variant(""),
                            Variant(false), Variant(0.0),  Variant(int64_t{0}), Variant()};
  ListaValores valueSource;
  for (const Variant& value : values) valueSource.Add(value);
  ListaValores valueCopy;
  valueCopy.Assign(&valueSource);
  ASSERT_EQ(valueCopy.GetCount(), static_cast<int>(std::size(values)));
  for (int i = 0; i < valueCopy.GetCount(); ++i) {
    const Variant& want = values[static_cast<std::size_t>(i)];
    // Type and text are compared separately, because Variant equality would hide the very
    // differences looked for here, such as an Integer 0 that has become a Double. The type's name
    // makes a failure readable.
    EXPECT_EQ(VarTypeName(valueCopy.GetItems(i).Type()), VarTypeName(want.Type())) << i;
    EXPECT_EQ(valueCopy.GetItems(i).AsString(), want.AsString()) << i;
  }
}

TEST(ListTest, AssignRefusesOtherClassesAndIgnoresItself) {
  ListaTextos texts;
  texts.Add("a");
  ListaOutrosTextos others;
  others.Add("b");
  ListaItens records;
  // In the first row both lists hold texts, so the refusal goes by the list's class and not by its
  // element type. A null source is named "nil" in the message.
  const struct {
    const char* name;
    TROArray& target;
    const TROComplexType* source;
    const char* message;
  } cases[] = {
      {"same element type, other class", others, &texts, "Cannot assign a ListaTextos to a ListaOutrosTextos"},
      {"no source", texts, nullptr, "Cannot assign a nil to a ListaTextos"},
      {"another list kind", records, &texts, "Cannot assign a ListaTextos to a ListaItens"},
  };
  for (const auto& c : cases) {
    try {
      c.target.Assign(c.source);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
  }
  // A refused assignment must leave the target's elements in place, so it has to be refused before
  // anything is cleared.
  EXPECT_EQ(others.GetItems(0), "b");
  EXPECT_EQ(texts.GetItems(0), "a");

  for (const Family& f : Families()) {
    auto list = f.create();
    f.add(*list, 1);
    f.add(*list, 2);
    // Source and target are the same list here; emptying the target before copying would destroy
    // the elements to be copied.
    list->Assign(list.get());
    EXPECT_EQ(Elements(f, *list), (std::vector<std::string>{"1", "2"})) << f.name;
  }
}

TEST(ListTest, ListOfRecordsHoldsObjectsOfADerivedClass) {
  ListaItens list;
  auto special = TItemContado::Create();
  // Remembered before the move, to show that the list holds this very object; Assign, by contrast,
  // makes new ones.
  TItemContado* raw = special.get();
  EXPECT_EQ(list.Add(std::move(special)), 0);
  EXPECT_EQ(list.GetItems(0), raw);
  EXPECT_EQ(list.GetItems(0)->ClassName(), "TItemContado");
  EXPECT_TRUE(list.GetItems(0)->InheritsFrom(TItemContado::StaticClass()));
  EXPECT_EQ(&ContractCast<TItemContado>(*list.GetItems(0)), raw);
  // Add without an argument creates a plain TItem, so the cast that succeeds at index 0 fails at
  // index 1.
  list.Add();
  EXPECT_THROW((void)ContractCast<TItemContado>(*list.GetItems(1)), EInvalidCast);
}

}  // namespace
}  // namespace norvex::contracts
