// JSON read the way the recorder reads it (RFC 8259 and nothing else), so that the editor
// and the recorder's library accept and reject the same files. JSON.parse is laxer in
// ways that matter here: it takes half a surrogate pair ("\ud800"), turns a number too
// large for a double into Infinity, and rounds integer texts it cannot hold, so that
// 9223372036854775807 and 9223372036854775808 both come back as 2^63.

const utf8 = new TextDecoder('utf-8', { fatal: true });

// The text of a JSON file's bytes: strict UTF-8, a leading byte order mark dropped.
// Throws on bytes that are not UTF-8.
export const jsonText = (bytes) => utf8.decode(bytes);

// A number as written, for readers that need more than its nearest double.
export class NumberText {
  constructor(text) {
    this.text = text;
    this.value = Number(text);
  }

  // The integer the text stands for exactly (a BigInt), or null for a fraction.
  exactInteger() {
    const [, sign, whole, fraction = '', exponent = '0'] = /^(-?)(\d+)(?:\.(\d+))?(?:[eE]([+-]?\d+))?$/.exec(this.text);
    let digits = (whole + fraction).replace(/^0+/, '');
    if (digits === '') return 0n;
    // Caps an exponent that could only make the number huge or a fraction either way.
    let scale = Math.max(-1e6, Math.min(1e6, Number(exponent))) - fraction.length;
    const zeros = digits.length - digits.replace(/0+$/, '').length;
    digits = digits.slice(0, digits.length - zeros);
    scale += zeros;
    if (scale < 0) return null;
    if (digits.length + scale > 400) return BigInt(sign === '-' ? -1 : 1) * 10n ** 400n;  // beyond any range asked about
    const value = BigInt(digits) * 10n ** BigInt(scale);
    return sign === '-' ? -value : value;
  }
}

export class JsonError extends Error {}

const WHITESPACE = /[ \t\n\r]*/y;
const STRING = /"(?:[^"\\\u0000-\u001f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*"/y;
const NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

// Texts where JSON.parse may answer differently: a number of 16 or more digits or with an
// exponent (it may round to a whole number, past 64 bits, or to Infinity), or an escaped
// surrogate. Anything else, nearly every file, JSON.parse reads as the recorder does.
const NEEDS_EXACT_READING = /[\d.]{16,}|\d[eE][+-]?\d|\\u[dD][89a-fA-F]/;

// Parses `text` whole; throws JsonError. Numbers come back as doubles; with `numberTexts`,
// those that JSON.parse could not be trusted with come back as NumberText.
export function parseJson(text, { numberTexts = false } = {}) {
  if (!NEEDS_EXACT_READING.test(text)) {
    try {
      return JSON.parse(text);
    } catch (e) {
      throw new JsonError(e.message);
    }
  }
  return parseExactly(text, numberTexts);
}

// Objects have no prototype here, so any key is a plain key.
function parseExactly(text, numberTexts) {
  let at = 0;
  const fail = (what) => {
    throw new JsonError(`${what} at character ${at}`);
  };
  const skip = () => {
    WHITESPACE.lastIndex = at;
    WHITESPACE.exec(text);
    at = WHITESPACE.lastIndex;
  };
  const token = (pattern) => {
    pattern.lastIndex = at;
    const match = pattern.exec(text);
    if (!match) return null;
    at = pattern.lastIndex;
    return match[0];
  };
  const string = () => {
    const raw = token(STRING);
    if (raw === null) fail('expected a string');
    const value = JSON.parse(raw);
    if (raw.includes('\\u') && LONE_SURROGATE.test(value)) fail('half a surrogate pair');
    return value;
  };
  const literal = (word, value) => {
    if (!text.startsWith(word, at)) fail('unexpected text');
    at += word.length;
    return value;
  };
  const value = () => {
    skip();
    switch (text[at]) {
      case '{': {
        at += 1;
        const object = Object.create(null);
        skip();
        if (text[at] === '}') {
          at += 1;
          return object;
        }
        for (;;) {
          skip();
          const key = string();
          skip();
          if (text[at] !== ':') fail('expected ":"');
          at += 1;
          object[key] = value();  // a repeated key: the last one counts
          skip();
          if (text[at] === '}') {
            at += 1;
            return object;
          }
          if (text[at] !== ',') fail('expected "," or "}"');
          at += 1;
        }
      }
      case '[': {
        at += 1;
        const array = [];
        skip();
        if (text[at] === ']') {
          at += 1;
          return array;
        }
        for (;;) {
          array.push(value());
          skip();
          if (text[at] === ']') {
            at += 1;
            return array;
          }
          if (text[at] !== ',') fail('expected "," or "]"');
          at += 1;
        }
      }
      case '"':
        return string();
      case 't':
        return literal('true', true);
      case 'f':
        return literal('false', false);
      case 'n':
        return literal('null', null);
      default: {
        const raw = token(NUMBER);
        if (raw === null) fail('unexpected text');
        const number = new NumberText(raw);
        if (!Number.isFinite(number.value)) fail('a number too large');
        return numberTexts ? number : number.value;
      }
    }
  };
  let result;
  try {
    result = value();
  } catch (e) {
    if (e instanceof RangeError) throw new JsonError('nested too deeply');
    throw e;
  }
  skip();
  if (at !== text.length) fail('text after the value');
  return result;
}
