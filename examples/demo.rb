# frozen_string_literal: true

# A small inventory and order-processing model, written to show off the
# editor's Ruby colouring: classes, modules, blocks, strings, symbols,
# heredocs, regular expressions and numbers of every shape.

=begin
This block comment is the old "=begin" form. It runs until the line that
closes it and may hold anything, even code like `def x; end`.
=end

require "json"
require_relative "support/money"

module Warehouse
  VERSION = "2.4.1"
  MAX_SHELF_WEIGHT = 1_250.5
  DEFAULT_REGION = :eu_west
  HEX_MASK = 0xFF_FF
  OCTAL_PERMS = 0o755
  BINARY_FLAGS = 0b1010_0101
  RATIONAL_SHARE = 3/4r
  COMPLEX_OFFSET = 2i
  SKU_PATTERN = /\A[A-Z]{3}-\d{4}(?:-[a-z]+)?\z/
  Error = Class.new(StandardError)

  # Raised when a shelf would hold more than it can carry.
  class OverloadError < Error
    attr_reader :shelf, :excess

    def initialize(shelf, excess)
      @shelf = shelf
      @excess = excess
      super("shelf #{shelf.code} over by #{format('%.2f', excess)} kg")
    end
  end

  # Anything that can be weighed.
  module Weighable
    def heavy?(limit = 20)
      weight > limit
    end

    def weight_label
      case weight
      when 0...1 then "light"
      when 1...20 then "medium"
      else "heavy"
      end
    end
  end

  class Item
    include Weighable
    include Comparable

    attr_accessor :sku, :name, :weight, :price_cents
    @@created = 0

    def self.created
      @@created
    end

    def initialize(sku:, name:, weight: 0.0, price_cents: 0)
      raise ArgumentError, "bad sku: #{sku.inspect}" unless sku.match?(SKU_PATTERN)

      @sku = sku
      @name = name.strip
      @weight = Float(weight)
      @price_cents = Integer(price_cents)
      @@created += 1
    end

    def <=>(other)
      [price_cents, sku] <=> [other.price_cents, other.sku]
    end

    def to_h
      { sku: sku, name: name, weight: weight, "price" => price_cents / 100.0 }
    end

    def to_s
      "#{name} (#{sku}) - #{weight_label}, \u20AC#{'%.2f' % (price_cents / 100.0)}\n"
    end
  end

  class Shelf
    include Enumerable

    attr_reader :code, :capacity

    def initialize(code, capacity = MAX_SHELF_WEIGHT)
      @code = code
      @capacity = capacity
      @items = []
    end

    def each(&block)
      return enum_for(:each) unless block_given?

      @items.each(&block)
      self
    end

    def <<(item)
      load = total_weight + item.weight
      raise OverloadError.new(self, load - capacity) if load > capacity

      @items << item
      self
    end

    def total_weight
      @items.sum(&:weight)
    end

    def remove_if
      removed, @items = @items.partition { |item| yield item }
      removed
    end
  end

  class Order
    STATES = %i[pending paid shipped cancelled].freeze
    TAX_RATES = { de: 0.19, fr: 0.20, nl: 0.21, default: 0.2 }.freeze

    attr_reader :lines, :state

    def initialize(customer, country: :default)
      @customer = customer
      @country = country
      @lines = Hash.new(0)
      @state = :pending
    end

    def add(item, quantity = 1)
      raise Error, "order already #{@state}" unless @state == :pending
      return self if quantity.zero?

      @lines[item] += quantity
      self
    end

    def subtotal_cents
      @lines.sum { |item, qty| item.price_cents * qty }
    end

    def tax_cents
      rate = TAX_RATES.fetch(@country) { TAX_RATES[:default] }
      (subtotal_cents * rate).round
    end

    def total_cents = subtotal_cents + tax_cents

    def advance!
      index = STATES.index(@state)
      @state = STATES[index + 1] || @state
    end

    def cancel!
      @state = :cancelled if %i[pending paid].include?(@state)
    end

    def summary
      <<~TEXT
        Order for #{@customer}
        Lines:    #{@lines.size}
        Subtotal: #{money(subtotal_cents)}
        Tax:      #{money(tax_cents)}
        Total:    #{money(total_cents)}
      TEXT
    end

    private

    def money(cents)
      format("%<units>d.%<cents>02d", units: cents / 100, cents: cents % 100)
    end
  end
end

# --- a little report, using blocks, lambdas and procs ---

def build_catalogue
  rows = [
    ["ABC-1001", "Copper kettle", 1.2, 3_499],
    ["ABC-1002", "Cast iron pan", 2.8, 5_250],
    ["XYZ-2001-blue", "Enamel mug", 0.35, 899],
    ["QRS-3003", "Oak chopping board", 1.9, 2_775]
  ]
  rows.map do |sku, name, weight, cents|
    Warehouse::Item.new(sku: sku, name: name, weight: weight, price_cents: cents)
  end
end

def print_report(items, io: $stdout)
  by_label = items.group_by(&:weight_label)
  by_label.each_pair do |label, group|
    io.puts "== #{label.upcase} (#{group.size}) =="
    group.sort.each { |item| io.print "  ", item }
  end
  io.puts
end

cheap = ->(item) { item.price_cents < 1_000 }
pricey = proc { |item| item.price_cents >= 5_000 }
square = lambda do |x|
  x * x
end

catalogue = build_catalogue
print_report(catalogue)

shelf = Warehouse::Shelf.new("A-01", 5.0)
begin
  catalogue.each { |item| shelf << item }
rescue Warehouse::OverloadError => e
  warn "could not shelve everything: #{e.message}"
ensure
  puts "shelf #{shelf.code} holds #{shelf.count} items, #{shelf.total_weight.round(2)} kg"
end

order = Warehouse::Order.new("Ada Lovelace", country: :nl)
catalogue.select(&cheap).each { |item| order.add(item, 3) }
catalogue.select(&pricey).each { |item| order.add(item) }
puts order.summary
order.advance!
puts "state now: #{order.state.inspect}"

# Strings of many kinds.
single = 'no #{interpolation} here, only \' escapes'
double = "tab\tnewline\n unicode \u00e9 and #{single.length} chars"
percent = %q(parentheses (nested) work) + %Q[ and #{1 + 2} interpolates]
words = %w[alpha beta gamma]
symbols = %i[one two three]
char = ?A
backticks = `echo from the shell` if ENV.key?("KNOT_DEMO_SHELL")
squiggly = <<~SQL.strip
  SELECT sku, name
    FROM items
   WHERE price_cents > #{1_000}
SQL
raw = <<-'RAW'
  No #{interpolation} in a single-quoted heredoc.
  RAW

# Regular expressions, with captures and named groups.
DATE = /(?<year>\d{4})-(?<month>\d{2})-(?<day>\d{2})/
if (match = DATE.match("shipped on 2026-12-20"))
  puts "year #{match[:year]}, month #{match[:month]}"
end
emails = %r{[\w.+-]+@[\w-]+\.[\w.]+}i
puts "contact: ops@example.org".scan(emails).inspect
puts "a1b22c333".gsub(/\d+/) { |digits| "<#{digits.size}>" }

# Numbers.
integers = [0, 42, -17, 1_000_000, 0x1F, 0o17, 0b11]
floats = [3.14, -0.5, 1e10, 6.02e-23, 1_234.567_8]
puts integers.sum + floats.sum.floor

# Hashes with symbol keys, string keys and the shorthand.
config = {
  name: "knot",
  "mode" => :fast,
  retries: 3,
  enabled: true,
  fallback: nil,
  ratio: 0.75
}
name = config[:name]
puts({ name:, retries: config[:retries] }.to_json)

# Control flow.
total = 0
1.upto(10) do |i|
  next if i.odd?
  break if i > 8

  total += square.(i)
end
total -= 1 while total > 100
total += 1 until total >= 50
puts total unless total.nil?

result =
  case [total, config[:enabled]]
  in [Integer => n, true] if n > 40 then "big and on"
  in [Integer, false] then "off"
  else "something else"
  end
puts result

# Global and special variables.
$verbose_demo = false
puts "ran #{__FILE__}:#{__LINE__} in #{__method__.inspect}" if $verbose_demo
puts defined?(Warehouse::Item) ? "defined" : "missing"
puts self.class, [1, 2, 3].frozen?, [nil, true, false].compact.size

class Warehouse::Item
  def discounted(percent)
    copy = dup
    copy.price_cents = (price_cents * (100 - percent) / 100.0).round
    copy
  end

  alias_method :cheaper, :discounted
end

class SpecialItem < Warehouse::Item
  def to_s
    "*" + super
  end
end

special = SpecialItem.new(sku: "SPC-0001", name: "  Gift box  ", weight: 0.5, price_cents: 1_500)
puts special.cheaper(10)
puts Warehouse::Item.created

at_exit { puts "demo finished" }
__END__
Everything after __END__ is data, reachable through DATA.read.
