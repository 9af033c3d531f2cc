/*
 * Turns a formula's text into a tree of FormulaNodes by recursive descent. Each precedence level
 * has a method that calls the next tighter one, from comparison through join, sum, product and
 * unary to primary, which returns to comparison inside parentheses and arguments. They share one
 * token of lookahead: next() loads it into the members, and a method leaves there the first token
 * it did not use. Errors are thrown as FormulaError with a column in characters. Names are not
 * looked up here; they just become call, boolean or field nodes.
 */
#include "tools/import/formula_syntax.h"

#include "platform/cp437.h"

namespace tabulon::import {

namespace {

// Op covers all operators; isOp tells them apart by spelling_.
enum class Token { End, Number, Text, Name, Open, Close, Comma, Op };

// Bytes from 0x80 up are parts of UTF-8 characters, so "Größe" is a name without being decoded.
bool isNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool isNamePart(unsigned char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '.';
}

// Holds a view of the formula, which must outlive the parser. Texts and names are copied into the
// nodes.
class Parser {
 public:
  // Loads the first token, so a bad first character already throws here.
  explicit Parser(std::string_view text) : text_(text) { next(); }

  std::unique_ptr<FormulaNode> formula() {
    if (token_ == Token::End) throw FormulaError(column(start_), "the formula is empty");
    auto node = comparison();
    // A complete expression followed by more, such as "1 2", is an error at the first surplus
    // token.
    if (token_ != Token::End) unexpected();
    return node;
  }

 private:
  // Characters from 1 up to the byte at `at`.
  size_t column(size_t at) const {
    // Offsets are bytes but columns count characters: in "é+1" the plus is at byte 2 and column 2.
    size_t chars = 1;
    for (size_t i = 0; i < at && i < text_.size();) {
      Utf8Char c = decodeUtf8(text_, i);
      i += c.size == 0 ? 1 : c.size;
      ++chars;
    }
    return chars;
  }

  [[noreturn]] void unexpected() const {
    std::string what;
    switch (token_) {
      case Token::End:
        throw FormulaError(column(start_), "the formula ends too early");
      case Token::Close:
        what = "a \")\" without its \"(\"";
        break;
      case Token::Comma:
        what = "a \",\" outside a function's parentheses";
        break;
      default:
        what = "\"" + std::string(spelling_) + "\" where an operator or the end belongs";
    }
    throw FormulaError(column(start_), what);
  }

  // Reads one token and sets start_ and spelling_; value_ and number_ change only for the kinds
  // that use them, so callers copy them before moving on.
  void next() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
      ++pos_;
    start_ = pos_;
    if (pos_ >= text_.size()) {
      token_ = Token::End;
      spelling_ = {};
      return;
    }
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    // A point starts a number only before a digit: ".5" is one, a lone "." is not. Signs are left
    // to unary.
    if ((c >= '0' && c <= '9') ||
        (c == '.' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9')) {
      // Takes all digits and points at once, so "1.2.3" is judged as one piece and not split into
      // two numbers.
      while (pos_ < text_.size() &&
             ((text_[pos_] >= '0' && text_[pos_] <= '9') || text_[pos_] == '.'))
        ++pos_;
      spelling_ = text_.substr(start_, pos_ - start_);
      std::optional<Decimal> n = Decimal::parse(spelling_);
      if (!n) throw FormulaError(column(start_), "\"" + std::string(spelling_) + "\" is no number");
      number_ = *n;
      token_ = Token::Number;
    } else if (c == '"') {
      value_.clear();
      for (++pos_;; ++pos_) {
        if (pos_ >= text_.size()) throw FormulaError(column(start_), "the text has no closing \"");
        if (text_[pos_] == '"') {
          // A doubled quote stands for one: "a""b" reads as a"b. This step and the loop's own pass
          // both quotes.
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
            value_ += '"';
            ++pos_;
            continue;
          }
          ++pos_;
          break;
        }
        value_ += text_[pos_];
      }
      token_ = Token::Text;
    } else if (c == '[') {
      // The name runs to the first ], so it may hold spaces and operators but no ].
      size_t close = text_.find(']', pos_);
      if (close == std::string_view::npos) {
        throw FormulaError(column(start_), "the field name has no closing ]");
      }
      value_ = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      token_ = Token::Name;
      bracketed_ = true;
    } else if (isNameStart(c)) {
      while (pos_ < text_.size() && isNamePart(static_cast<unsigned char>(text_[pos_])))
        ++pos_;
      // One # may end a name, as in "Item#".
      if (pos_ < text_.size() && text_[pos_] == '#') ++pos_;
      value_ = std::string(text_.substr(start_, pos_ - start_));
      token_ = Token::Name;
      bracketed_ = false;
    } else if (c == '(' || c == ')' || c == ',') {
      ++pos_;
      token_ = c == '(' ? Token::Open : c == ')' ? Token::Close : Token::Comma;
    } else if (c == '<' || c == '>') {
      ++pos_;
      // Joins <=, >= and <>; "=<" stays two tokens.
      if (pos_ < text_.size() && (text_[pos_] == '=' || (c == '<' && text_[pos_] == '>'))) ++pos_;
      token_ = Token::Op;
    } else if (c == '=' || c == '&' || c == '+' || c == '-' || c == '*' || c == '/') {
      ++pos_;
      token_ = Token::Op;
    } else {
      Utf8Char u = decodeUtf8(text_, pos_);
      pos_ += u.size == 0 ? 1 : u.size;
      spelling_ = text_.substr(start_, pos_ - start_);
      throw FormulaError(column(start_), "\"" + std::string(spelling_) + "\" has no meaning here");
    }
    spelling_ = text_.substr(start_, pos_ - start_);
  }

  bool isOp(std::string_view op) const { return token_ == Token::Op && spelling_ == op; }

  // at is the operator's byte offset, so the node's column points at the operator and not at its
  // left side.
  std::unique_ptr<FormulaNode> binary(FormulaNode::Op op, size_t at,
                                      std::unique_ptr<FormulaNode> left,
                                      std::unique_ptr<FormulaNode> right) {
    auto node = std::make_unique<FormulaNode>();
    node->kind = FormulaNode::Kind::Binary;
    node->op = op;
    node->column = column(at);
    node->args.push_back(std::move(left));
    node->args.push_back(std::move(right));
    return node;
  }

  // The lowest level: one comparison, as spreadsheets group them.
  std::unique_ptr<FormulaNode> comparison() {
    auto left = join();
    using Op = FormulaNode::Op;
    static constexpr std::pair<std::string_view, Op> kOps[] = {
        {"=", Op::Equal},      {"<>", Op::NotEqual}, {"<", Op::Less},
        {"<=", Op::LessEqual}, {">", Op::Greater},   {">=", Op::GreaterEqual}};
    // Looping groups from the left: 1<2<3 becomes (1<2)<3.
    for (;;) {
      const std::pair<std::string_view, Op>* found = nullptr;
      for (const auto& o : kOps)
        if (isOp(o.first)) found = &o;
      if (found == nullptr) return left;
      // Saved before next() moves start_ on to the right operand.
      size_t at = start_;
      next();
      left = binary(found->second, at, std::move(left), join());
    }
  }

  // Binds looser than + and tighter than a comparison: "a"&1+2 joins "a" with the sum.
  std::unique_ptr<FormulaNode> join() {
    auto left = sum();
    while (isOp("&")) {
      size_t at = start_;
      next();
      left = binary(FormulaNode::Op::Join, at, std::move(left), sum());
    }
    return left;
  }

  std::unique_ptr<FormulaNode> sum() {
    auto left = product();
    while (isOp("+") || isOp("-")) {
      // The operator is read before next() replaces spelling_. Grouping from the left makes 10-4-3
      // equal 3, not 9.
      auto op = isOp("+") ? FormulaNode::Op::Add : FormulaNode::Op::Subtract;
      size_t at = start_;
      next();
      left = binary(op, at, std::move(left), product());
    }
    return left;
  }

  std::unique_ptr<FormulaNode> product() {
    auto left = unary();
    while (isOp("*") || isOp("/")) {
      auto op = isOp("*") ? FormulaNode::Op::Multiply : FormulaNode::Op::Divide;
      size_t at = start_;
      next();
      // The right side may carry its own sign, so 2*-3 needs no parentheses.
      left = binary(op, at, std::move(left), unary());
    }
    return left;
  }

  // A sign binds tighter than * and may repeat: --2 gives two nested Negate nodes. A plus leaves
  // no node.
  std::unique_ptr<FormulaNode> unary() {
    if (isOp("-") || isOp("+")) {
      bool negate = isOp("-");
      size_t at = start_;
      next();
      auto operand = unary();
      if (!negate) return operand;
      auto node = std::make_unique<FormulaNode>();
      node->kind = FormulaNode::Kind::Negate;
      node->column = column(at);
      node->args.push_back(std::move(operand));
      return node;
    }
    return primary();
  }

  std::unique_ptr<FormulaNode> primary() {
    auto node = std::make_unique<FormulaNode>();
    node->column = column(start_);
    switch (token_) {
      case Token::Number:
        node->kind = FormulaNode::Kind::Number;
        node->number = number_;
        next();
        return node;
      case Token::Text:
        node->kind = FormulaNode::Kind::Text;
        node->text = value_;
        next();
        return node;
      case Token::Open: {
        next();
        // Parentheses get no node of their own; the inner expression replaces the one made above.
        node = comparison();
        if (token_ != Token::Close) {
          if (token_ == Token::End) throw FormulaError(column(start_), "a \")\" is missing");
          unexpected();
        }
        next();
        return node;
      }
      case Token::Name: {
        node->text = value_;
        // Saved because next() may load another name and overwrite bracketed_.
        const bool bracketed = bracketed_;
        next();
        if (token_ == Token::Open && !bracketed) {
          node->kind = FormulaNode::Kind::Call;
          next();
          // An empty list is accepted here only; after a comma another argument must follow.
          if (token_ == Token::Close) {
            next();
            return node;
          }
          for (;;) {
            node->args.push_back(comparison());
            if (token_ == Token::Comma) {
              next();
              continue;
            }
            if (token_ == Token::Close) break;
            if (token_ == Token::End) {
              throw FormulaError(column(start_),
                                 "a \")\" is missing after the arguments of " + node->text);
            }
            unexpected();
          }
          next();
          return node;
        }
        // Just these four spellings are booleans: "True" or [TRUE] is a field, and TRUE followed
        // by ( is a call.
        if (!bracketed && (node->text == "TRUE" || node->text == "FALSE" || node->text == "true" ||
                           node->text == "false")) {
          node->kind = FormulaNode::Kind::Boolean;
          node->boolean = node->text[0] == 'T' || node->text[0] == 't';
          return node;
        }
        node->kind = FormulaNode::Kind::Field;
        return node;
      }
      default:
        unexpected();
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t start_ = 0;
  Token token_ = Token::End;
  std::string_view spelling_;
  std::string value_;
  Decimal number_;
  bool bracketed_ = false;
};

}  // namespace

// The parser lives for this one call; the caller owns the tree.
std::unique_ptr<FormulaNode> parseFormula(std::string_view formula) {
  return Parser(formula).formula();
}

}  // namespace tabulon::import
