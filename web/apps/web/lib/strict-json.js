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

// "__proto__" is a plain key here, as in JSON.parse. Scans by character codes:
// this path must not be much slower than JSON.parse on the files that need it.
function parseExactly(text, numberTexts) {
  let at = 0;
  const fail = (what) => {
    throw new JsonError(`${what} at character ${at}`);
  };
  const code = (i) => text.charCodeAt(i);  // NaN past the end
  const isDigit = (c) => c >= 48 && c <= 57;
  const skip = () => {
    for (let c = code(at); c === 32 || c === 9 || c === 10 || c === 13; c = code(++at));
  };
  const digits = () => {
    const from = at;
    while (isDigit(code(at))) at += 1;
    if (at === from) fail('expected a digit');
  };
  const string = () => {
    if (code(at) !== 34) fail('expected a string');
    const from = at;
    let escaped = false;
    for (at += 1; ; at += 1) {
      const c = code(at);
      if (c === 34) break;
      if (c === 92) {
        escaped = true;
        at += 1;
      } else if (!(c >= 32)) {
        fail('a control character or the end in a string');  // NaN: the text ended
      }
    }
    at += 1;
    if (!escaped) return text.slice(from + 1, at - 1);
    const raw = text.slice(from, at);
    let value;
    try {
      value = JSON.parse(raw);
    } catch {
      fail('a bad escape in a string');
    }
    if (raw.includes('\\u') && LONE_SURROGATE.test(value)) fail('half a surrogate pair');
    return value;
  };
  const number = () => {
    const from = at;
    if (code(at) === 45) at += 1;
    if (code(at) === 48) at += 1;
    else digits();
    if (code(at) === 46) {
      at += 1;
      digits();
    }
    let exponent = false;
    if (code(at) === 69 || code(at) === 101) {
      exponent = true;
      at += 1;
      if (code(at) === 43 || code(at) === 45) at += 1;
      digits();
    }
    const raw = text.slice(from, at);
    // Up to 15 digits and no exponent: the double is exact enough for any reader.
    if (!exponent && raw.length <= 17 && raw.replace(/[-.]/g, '').length <= 15) return Number(raw);
    const parsed = new NumberText(raw);
    if (!Number.isFinite(parsed.value)) fail('a number too large');
    return numberTexts ? parsed : parsed.value;
  };
  const literal = (word, value) => {
    if (!text.startsWith(word, at)) fail('unexpected text');
    at += word.length;
    return value;
  };
  const value = () => {
    skip();
    switch (code(at)) {
      case 123: {  // {
        at += 1;
        const object = {};
        skip();
        if (code(at) === 125) {
          at += 1;
          return object;
        }
        for (;;) {
          skip();
          const key = string();
          skip();
          if (code(at) !== 58) fail('expected ":"');
          at += 1;
          const member = value();  // a repeated key: the last one counts
          if (key === '__proto__') {
            Object.defineProperty(object, key, { value: member, writable: true, enumerable: true, configurable: true });
          } else {
            object[key] = member;
          }
          skip();
          if (code(at) === 125) {
            at += 1;
            return object;
          }
          if (code(at) !== 44) fail('expected "," or "}"');
          at += 1;
        }
      }
      case 91: {  // [
        at += 1;
        const array = [];
        skip();
        if (code(at) === 93) {
          at += 1;
          return array;
        }
        for (;;) {
          array.push(value());
          skip();
          if (code(at) === 93) {
            at += 1;
            return array;
          }
          if (code(at) !== 44) fail('expected "," or "]"');
          at += 1;
        }
      }
      case 34:
        return string();
      case 116:
        return literal('true', true);
      case 102:
        return literal('false', false);
      case 110:
        return literal('null', null);
      default:
        if (code(at) !== 45 && !isDigit(code(at))) fail('unexpected text');
        return number();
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
